// CUnixImpersonate: temporary and permanent switches of user identity, and user questions.
// Part of vpn/Common/IPC.
#include "IPC/CUnixImpersonate.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Utility/sysutils.h"
#include "ResultCodes.h"

namespace {

std::string errnoText(int error)
{
    char buffer[256];
    // The text is copied into the returned string, so the local buffer may go out of scope.
    return ::strerror_r(error, buffer, sizeof buffer);
}

void logFailedCall(const char* function, int line, const char* invoked, int error)
{
    // Logs at importance 'E' with the caller's function and line, the failed call's name, and the
    // error number with its text.
    CAppLog::LogReturnCode(function, __FILE__, static_cast<unsigned int>(line), 'E', invoked,
                           static_cast<unsigned int>(error), errnoText(error).c_str(), nullptr);
}

// Reentrant password-database lookups into a buffer the caller keeps.
struct PasswdEntry
{
    passwd entry{};
    // Holds the strings that entry points into, so entry is usable only while this object lives.
    std::vector<char> buffer = std::vector<char>(16384);
    passwd* found = nullptr;
    int error = 0;

    bool byName(const char* name)
    {
        error = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
        // A lookup that finds no account may return 0 with a null result; ENOENT then gives the
        // log a cause.
        if (found == nullptr && error == 0) error = ENOENT;
        return found != nullptr;
    }
    bool byUid(uid_t uid)
    {
        error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (found == nullptr && error == 0) error = ENOENT;
        return found != nullptr;
    }
};

bool groupListsMember(const char* groupName, const std::string& userName)
{
    group entry{};
    std::vector<char> buffer(65536);
    group* found = nullptr;
    // Any lookup failure, including a group too large for the 64 KiB buffer, counts as not a
    // member; only names listed in gr_mem count, not a primary group id.
    if (::getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (userName == *member) return true;
    return false;
}

}  // namespace

CUnixImpersonate::CUnixImpersonate(const char* userName) : m_userName(userName != nullptr ? userName : "") {}

CUnixImpersonate::~CUnixImpersonate()
{
    // Only a temporary switch is undone; a failure in Stop can only be logged here.
    if (m_impersonating) {
        if (const long rc = Stop(); rc != 0) VX_LOG_RC('E', "CUnixImpersonate::Stop", rc);
    }
}

long CUnixImpersonate::Start()
{
    const long rc = becomeUser(false);
    // The flag is set only on success, so the destructor does nothing after a failed Start.
    if (rc == 0) m_impersonating = true;
    return rc;
}

long CUnixImpersonate::PermanentlyBecomeUser()
{
    const long rc = becomeUser(true);
    // A permanent switch cannot be undone, so the destructor must not try.
    if (rc == 0) m_impersonating = false;
    return rc;
}

long CUnixImpersonate::becomeUser(bool permanent)
{
    PasswdEntry account;
    if (!account.byName(m_userName.c_str())) {
        VX_LOG_RC_MSG('E', "getpwnam", account.error, "error: %s; username: %s", errnoText(account.error).c_str(),
                      LogSafeText::Escape(m_userName).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (const long rc = impersonate(account.found, permanent); rc != 0) {
        VX_LOG_RC('E', "CUnixImpersonate::impersonate", rc);
        return rc;
    }
    return 0;
}

long CUnixImpersonate::impersonate(passwd* account, bool permanent)
{
    if (account == nullptr) {
        logFailedCall(__func__, __LINE__, "getpwnam", EINVAL);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    // Supplementary groups are set first, while the process is still the superuser, because
    // setting them needs that privilege.
    if (::initgroups(account->pw_name, account->pw_gid) != 0) {
        logFailedCall(__func__, __LINE__, "initgroups", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (permanent) {
        // The group id goes before the user id, because once setuid drops the superuser the group
        // can no longer be changed.
        if (::setgid(account->pw_gid) != 0) {
            logFailedCall(__func__, __LINE__, "setgid", errno);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (::setuid(account->pw_uid) != 0) {
            logFailedCall(__func__, __LINE__, "setuid", errno);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        return 0;
    }
    // Only the effective ids change here; the real ids stay root, which is what lets Stop switch
    // back.
    if (::setegid(account->pw_gid) != 0) {
        logFailedCall(__func__, __LINE__, "setregid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (::seteuid(account->pw_uid) != 0) {
        logFailedCall(__func__, __LINE__, "seteuid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CUnixImpersonate::Stop()
{
    PasswdEntry root;
    if (!root.byUid(0)) {
        logFailedCall(__func__, __LINE__, "getpwuid", root.error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The effective uid must be 0 again before initgroups runs, because initgroups needs the
    // superuser.
    if (::setegid(root.found->pw_gid) != 0) {
        logFailedCall(__func__, __LINE__, "setregid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (::seteuid(root.found->pw_uid) != 0) {
        logFailedCall(__func__, __LINE__, "seteuid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (::initgroups(root.found->pw_name, root.found->pw_gid) != 0) {
        logFailedCall(__func__, __LINE__, "initgroups", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Cleared only after every step succeeds, so the destructor retries a switch that was only
    // partly undone.
    m_impersonating = false;
    return 0;
}

long CUnixImpersonate::ResolveUser(const char* userName, ResolvedUser& user)
{
    PasswdEntry account;
    // A null or empty name is rejected and logged with EINVAL, without any lookup.
    if (userName == nullptr || *userName == '\0' || !account.byName(userName)) {
        const int error = userName == nullptr || *userName == '\0' ? EINVAL : account.error;
        VX_LOG_RC_MSG('E', "getpwnam", error, "error: %s; username: %s", errnoText(error).c_str(),
                      LogSafeText::Escape(userName != nullptr ? userName : "").c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The fields are copied out because account and its buffer end with this call.
    user.name = account.found->pw_name;
    user.uid = account.found->pw_uid;
    user.gid = account.found->pw_gid;
    user.home = account.found->pw_dir != nullptr ? account.found->pw_dir : "/";
    int count = 64;
    // getgrouplist fails when the list is too small and may report the size it needs in wanted;
    // otherwise the room doubles. With 100 groups, 64 fails and reports 100, then 100 fits.
    // Without a report the tries run 64, 128 and on up to 8192 before ERANGE is logged.
    for (int attempt = 0; attempt < 8; ++attempt) {
        user.groups.resize(static_cast<std::size_t>(count));
        int wanted = count;
        if (::getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &wanted) >= 0) {
            // The list is cut to the count actually written.
            user.groups.resize(static_cast<std::size_t>(wanted));
            return 0;
        }
        count = wanted > count ? wanted : count * 2;
    }
    logFailedCall(__func__, __LINE__, "getgrouplist", ERANGE);
    return GLOBAL_ERROR_UNEXPECTED;
}

long CUnixImpersonate::BecomeResolvedUser(const ResolvedUser& user)
{
    // The order is groups, then group, then user, because each earlier step needs the superuser
    // that setuid gives up.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0) return GLOBAL_ERROR_UNEXPECTED;
    if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) return GLOBAL_ERROR_UNEXPECTED;
    // A dropped identity must stay dropped: getting root back would mean the switch failed.
    if (::getuid() != user.uid || ::geteuid() != user.uid || ::getgid() != user.gid || ::getegid() != user.gid)
        return GLOBAL_ERROR_UNEXPECTED;
    // A root target is skipped, since root can always call setuid(0).
    if (user.uid != 0 && ::setuid(0) == 0) return GLOBAL_ERROR_UNEXPECTED;
    return 0;
}

long CUnixImpersonate::GetUsernameOwningProcess(unsigned int pid, std::string& userName)
{
    // If no process matches, uid keeps this all-ones value and the lookup below runs with it.
    uid_t uid = static_cast<uid_t>(0xFFFFFFFF);
    kinfo_proc* table = nullptr;
    std::size_t count = 0;
    (void)GetBSDProcessList(&table, &count);
    // The first entry with the pid decides, and its real uid, not the effective one, names the
    // owner.
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<unsigned int>(table[i].pid) == pid) {
            uid = table[i].realUid;
            break;
        }
    }
    std::free(table);
    PasswdEntry account;
    if (!account.byUid(uid)) {
        logFailedCall(__func__, __LINE__, "getpwuid", account.error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (account.found->pw_name == nullptr) return GLOBAL_ERROR_NULL_POINTER;
    userName = account.found->pw_name;
    return 0;
}

bool CUnixImpersonate::UserHasAdminRights(const std::string& userName)
{
    // admin is checked first; wheel is looked up only when the user is not listed in admin.
    return groupListsMember("admin", userName) || groupListsMember("wheel", userName);
}
