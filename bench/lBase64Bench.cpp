// Benchmarks of the base64 codec on 1 MB of fixed pseudo-random bytes, beside OpenSSL's
// EVP_EncodeBlock and EVP_DecodeBlock on the same data.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "Conversion/lBase64.h"

namespace {

// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t INPUT_BYTES = 1 << 20;

const std::string& plainBytes()
{
    // The static is filled on the first call only; the fixed seed gives the same bytes in every
    // run, and the cast keeps only the low byte of each 32-bit mt19937 output.
    static const std::string bytes = [] {
        std::string b(INPUT_BYTES, '\0');
        std::mt19937 random(20261214);
        for (char& c : b) c = static_cast<char>(random());
        return b;
    }();
    return bytes;
}

const std::string& encodedText()
{
    static const std::string text = [] {
        // EVP_EncodeBlock writes 4 characters for every 3 input bytes, plus a NUL: (1048576 + 2) /
        // 3 = 349526 groups, so 1,398,104 characters and one more byte. The returned length leaves
        // out the NUL.
        std::vector<unsigned char> out(4 * ((INPUT_BYTES + 2) / 3) + 1);
        const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(plainBytes().data()),
                                      static_cast<int>(INPUT_BYTES));
        return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
    }();
    return text;
}

// Streams over fixed memory, so that no copy of the input or growth of the output is timed.
class InputBuffer : public std::streambuf
{
public:
    explicit InputBuffer(const std::string& data)
    {
        // setg takes non-const pointers; this buffer only sets a get area, so it reads through
        // them and never writes.
        char* begin = const_cast<char*>(data.data());
        setg(begin, begin, begin + data.size());
    }
};

class OutputBuffer : public std::streambuf
{
public:
    // With overflow not overridden, the put area stays fixed to storage, so output beyond its end
    // is refused rather than growing the buffer, and no allocation is timed.
    explicit OutputBuffer(std::vector<char>& storage) { setp(storage.data(), storage.data() + storage.size()); }
};

void BM_lBase64Encode1MB(benchmark::State& state)
{
    // 2 MB leaves room above the 1,398,104 characters of encoded output; the storage is allocated
    // once, outside the loop.
    std::vector<char> storage(2 * INPUT_BYTES);
    for (auto _ : state) {
        // The buffers and streams are rebuilt in each iteration, so every pass starts reading and
        // writing at position 0.
        InputBuffer inBuffer(plainBytes());
        OutputBuffer outBuffer(storage);
        std::istream in(&inBuffer);
        std::ostream out(&outBuffer);
        lBase64::Encode(in, out, 0);
        benchmark::DoNotOptimize(storage.data());
    }
    // Both encode and decode count the 1 MB of plain bytes, so their rates compare with each other
    // and with OpenSSL's.
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * INPUT_BYTES));
}
BENCHMARK(BM_lBase64Encode1MB)->Unit(benchmark::kMillisecond);

void BM_OpenSslEncodeBlock1MB(benchmark::State& state)
{
    std::vector<unsigned char> out(4 * ((INPUT_BYTES + 2) / 3) + 1);
    const auto* in = reinterpret_cast<const unsigned char*>(plainBytes().data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in, static_cast<int>(INPUT_BYTES)));
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * INPUT_BYTES));
}
BENCHMARK(BM_OpenSslEncodeBlock1MB)->Unit(benchmark::kMillisecond);

void BM_lBase64Decode1MB(benchmark::State& state)
{
    std::vector<char> storage(INPUT_BYTES + 16);
    for (auto _ : state) {
        InputBuffer inBuffer(encodedText());
        OutputBuffer outBuffer(storage);
        std::istream in(&inBuffer);
        std::ostream out(&outBuffer);
        lBase64::Decode(in, out);
        benchmark::DoNotOptimize(storage.data());
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * INPUT_BYTES));
}
BENCHMARK(BM_lBase64Decode1MB)->Unit(benchmark::kMillisecond);

void BM_OpenSslDecodeBlock1MB(benchmark::State& state)
{
    // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included: 349526 * 3 =
    // 1,048,578 bytes, two more than the input, which the 16 spare bytes hold.
    std::vector<unsigned char> out(INPUT_BYTES + 16);
    const auto* in = reinterpret_cast<const unsigned char*>(encodedText().data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), in, static_cast<int>(encodedText().size())));
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * INPUT_BYTES));
}
BENCHMARK(BM_OpenSslDecodeBlock1MB)->Unit(benchmark::kMillisecond);

}  // namespace
