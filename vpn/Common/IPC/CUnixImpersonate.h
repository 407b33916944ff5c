// CUnixImpersonate: takes on another user's identity for a while or for good, and answers who
// owns a process and whether a user is an administrator. Part of vpn/Common/IPC.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct passwd;

// The effective ids and supplementary groups belong to the whole process: a temporary
// impersonation affects every thread while it lasts. Switching needs the superuser. One object
// is used by one thread at a time.
class CUnixImpersonate
{
public:
    // An account resolved ahead of time, so that a freshly forked child can switch to it with
    // async-signal-safe calls only (no password or group database in the child).
    struct ResolvedUser
    {
        std::string name;
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
        std::string home;
    };

    explicit CUnixImpersonate(const char* userName);
    ~CUnixImpersonate();
    CUnixImpersonate(const CUnixImpersonate&) = delete;
    CUnixImpersonate& operator=(const CUnixImpersonate&) = delete;

    // Effective user and group for a while, undone by Stop or the destructor.
    [[nodiscard]] long Start();
    // Takes the superuser's identity back.
    [[nodiscard]] long Stop();
    // Real and effective ids for good; GLOBAL_ERROR_UNEXPECTED when the user is unknown.
    [[nodiscard]] long PermanentlyBecomeUser();
    [[nodiscard]] long impersonate(passwd* account, bool permanent);

    // Looks the account up with its supplementary groups; GLOBAL_ERROR_UNEXPECTED when unknown.
    [[nodiscard]] static long ResolveUser(const char* userName, ResolvedUser& user);
    // Switches groups, group and user for good with async-signal-safe calls only, and checks
    // that the switch cannot be undone. Logs nothing: meant for a child between fork and exec.
    [[nodiscard]] static long BecomeResolvedUser(const ResolvedUser& user);

    [[nodiscard]] static long GetUsernameOwningProcess(unsigned int pid, std::string& userName);
    // True when the user is a listed member of the group "admin" or "wheel".
    static bool UserHasAdminRights(const std::string& userName);

private:
    // Looks the user up and switches to it (permanent: for good); logged, 0 or a code.
    [[nodiscard]] long becomeUser(bool permanent);
    std::string m_userName;
    bool m_impersonating = false;
};
