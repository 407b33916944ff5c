// PrivateTempFolder: a fresh folder of the template "/tmp/vpnXXXXXX" that only this user can
// enter, for downloaded programs and the copies that are verified and then run or loaded.
// Part of vpn/Common/IO; used by the connection manager's posture and downloader launches.
#pragma once

#include <string>

// Made by mkdtemp (mode 0700), so no other user can add, swap or change a file in it; removed
// with every file in it when the object goes. One owner, one thread.
class PrivateTempFolder
{
public:
    static constexpr const char* TEMPLATE = "/tmp/vpnXXXXXX";

    PrivateTempFolder() = default;
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // 0, or GLOBAL_ERROR_UNEXPECTED when mkdtemp failed (logged). Once only.
    [[nodiscard]] long Create();
    bool Exists() const { return !m_path.empty(); }
    // The folder without a trailing '/'; empty before Create.
    const std::string& Path() const { return m_path; }
    // The folder, '/' and name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // Copies the regular file at source (a symbolic link at its end is refused) into the folder
    // as name, readable by the owner only. 0, GLOBAL_ERROR_BAD_PARAMETER (no folder, a name with
    // '/', a source that is no regular file) or an errno value; only a read or write failure is
    // logged, as a missing source is a normal answer for optional companions.
    [[nodiscard]] long CopyIn(const std::string& source, const std::string& name);

    // Removes every file in the folder and the folder itself; failures are ignored.
    void Remove();

private:
    std::string m_path;
};
