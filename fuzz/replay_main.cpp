// Replays every file of the given corpus folders (or single files) through a fuzz target, so
// the seed corpus runs under ctest in the normal build.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replayFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty input is passed as a null-free, zero-length buffer, as libFuzzer does.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info{};
        if (::stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "no corpus at %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (replayFile(argv[i]) != 0) return 1;
            ++replayed;
            continue;
        }
        DIR* dir = ::opendir(argv[i]);
        if (dir == nullptr) return 1;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (replayFile(std::string(argv[i]) + "/" + entry->d_name) != 0) {
                ::closedir(dir);
                return 1;
            }
            ++replayed;
        }
        ::closedir(dir);
    }
    std::printf("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
