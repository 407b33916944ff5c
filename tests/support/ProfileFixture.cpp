// Helpers for VPN profile tests. Part of tests/support.
#include "ProfileFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "PlatformSettings.h"
#include "Utility/CStoragePath.h"
#include "Xml/XmlParser.h"

namespace vxtest {

std::unique_ptr<XmlProfMgr> ReadProfileText(const std::string& xml)
{
    // The reader is handed to the parser as the handler it fills while parsing; on a nonzero parse
    // result the partly filled reader is dropped with the null return.
    auto reader = std::make_unique<XmlProfMgr>();
    XmlParser parser(reader.get(), false);
    if (parser.parseXml(xml) != 0) return nullptr;
    return reader;
}

std::string ProfileText(const std::string& hostEntries, const std::string& clientInitialization)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkProfile>\n";
    // The client settings always come before the server list in the text, whatever the order of
    // the arguments.
    if (!clientInitialization.empty())
        text += "  <ClientInitialization>\n" + clientInitialization + "\n  </ClientInitialization>\n";
    if (!hostEntries.empty()) text += "  <ServerList>\n" + hostEntries + "\n  </ServerList>\n";
    return text + "</VexalinkProfile>\n";
}

std::string HostEntryText(const std::string& name, const std::string& address, const std::string& more)
{
    std::string text = "    <HostEntry>\n      <HostName>" + name + "</HostName>\n";
    // more is appended as it stands, so it must carry its own indentation and line ends.
    if (!address.empty()) text += "      <HostAddress>" + address + "</HostAddress>\n";
    return text + more + "    </HostEntry>\n";
}

// Members are built in declaration order: m_install exists before m_setting points the install_dir
// setting at it, and the storage singleton is made only once that setting is in force. A throw
// here skips the destructor, so nothing is released.
ProfileFolder::ProfileFolder() : m_setting(vxplatform::SETTING_INSTALL_DIR, m_install.path())
{
    if (CStoragePath::CreateSingletonInstance(m_storage) != 0) throw std::runtime_error("no storage path");
}

ProfileFolder::~ProfileFolder()
{
    // Gives back the instance taken in the constructor.
    CStoragePath::releaseInstance(m_storage);
}

std::string ProfileFolder::dir(VPN_TUNNEL_SCOPE scope) const
{
    std::string path = m_storage->GetVpnProfilesPath(scope);
    // Succeeds without change when the folder already exists, so every call may repeat it.
    std::filesystem::create_directories(path);
    return path;
}

std::string ProfileFolder::write(const std::string& name, const std::string& content, time_t seconds,
                                 VPN_TUNNEL_SCOPE scope) const
{
    const std::string path = dir(scope) + "/" + name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The time is set only after the stream above is closed, so the write cannot move it again.
    if (seconds != 0) setModified(path, seconds);
    return path;
}

void ProfileFolder::setModified(const std::string& path, time_t seconds)
{
    // Access and modification time both become seconds with zero nanoseconds; AT_FDCWD resolves a
    // relative path against the current folder, and flag 0 follows a link to its target.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace vxtest
