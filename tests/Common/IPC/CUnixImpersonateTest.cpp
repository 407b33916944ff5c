// Tests of CUnixImpersonate: temporary and permanent switches (as root), unknown users, the
// owner of a process and administrator groups. Mirrors vpn/Common/IPC/CUnixImpersonate.cpp.
// ctest label: runtime
#include "IPC/CUnixImpersonate.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Runs body in a forked child and returns its exit status (-1 when it did not exit normally).
template <typename Body>
int inChild(Body body)
{
    // The body runs in a forked child, so any change of identity it makes never reaches the test
    // process. _exit keeps the child from running atexit handlers and the test framework's
    // teardown.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    // A failed waitpid or a child ended by a signal both give -1. Otherwise only the low 8 bits of
    // the body's result survive, so bodies return small step codes.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// getpwnam returns storage that later passwd lookups may overwrite, so callers copy pw_uid at once
// instead of keeping the pointer.
const passwd* nobody() { return ::getpwnam("nobody"); }

}  // namespace

TEST(CUnixImpersonate, UnknownUserLeavesTheIdentityAlone)
{
    vxtest::ScopedLogCapture capture;
    const uid_t before = ::geteuid();
    CUnixImpersonate impersonate("no-such-user-vx7");
    EXPECT_EQ(impersonate.PermanentlyBecomeUser(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(impersonate.Start(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("username: no-such-user-vx7"));
    EXPECT_EQ(::geteuid(), before);
    CUnixImpersonate::ResolvedUser user;
    // Both a null name and an empty name are refused by ResolveUser.
    EXPECT_EQ(CUnixImpersonate::ResolveUser(nullptr, user), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(CUnixImpersonate::ResolveUser("", user), GLOBAL_ERROR_UNEXPECTED);
}

TEST(CUnixImpersonate, TemporarySwitchIsUndoneByTheDestructor)
{
    // seteuid and setgroups need root privileges, so this test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    ASSERT_NE(nobody(), nullptr);
    const uid_t nobodyUid = nobody()->pw_uid;
    {
        CUnixImpersonate impersonate("nobody");
        ASSERT_EQ(impersonate.Start(), 0);
        EXPECT_EQ(::geteuid(), nobodyUid);
        // Start changes only the effective uid and leaves the real uid at 0. That retained root is
        // what lets the destructor switch back.
        EXPECT_EQ(::getuid(), 0u);
    }
    // Leaving the scope must restore the effective uid, the effective gid and root's supplementary
    // group 0.
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(::getegid(), 0u);
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    ASSERT_GE(count, 1);
    bool hasRootGroup = false;
    for (int i = 0; i < count; ++i) hasRootGroup = hasRootGroup || groups[i] == 0;
    EXPECT_TRUE(hasRootGroup);
}

TEST(CUnixImpersonate, PermanentSwitchCannotBeUndone)
{
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    ASSERT_NE(nobody(), nullptr);
    const uid_t nobodyUid = nobody()->pw_uid;
    // Each failing step returns its own code (1 to 3), so a nonzero status names the step. Code 3
    // means setuid(0) succeeded, which would show the switch was not permanent.
    EXPECT_EQ(inChild([&] {
        CUnixImpersonate impersonate("nobody");
        if (impersonate.PermanentlyBecomeUser() != 0) return 1;
        if (::getuid() != nobodyUid || ::geteuid() != nobodyUid) return 2;
        return ::setuid(0) == 0 ? 3 : 0;
    }), 0);
    CUnixImpersonate::ResolvedUser user;
    // ResolveUser only looks the user up; the switch itself happens through BecomeResolvedUser in
    // the second child.
    ASSERT_EQ(CUnixImpersonate::ResolveUser("nobody", user), 0);
    EXPECT_EQ(user.uid, nobodyUid);
    EXPECT_EQ(inChild([&] {
        if (CUnixImpersonate::BecomeResolvedUser(user) != 0) return 1;
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count; ++i)
            if (groups[i] == 0) return 2;  // root's group must be gone
        // Even the effective uid must not be able to return to root after BecomeResolvedUser.
        return ::seteuid(0) == 0 ? 3 : 0;
    }), 0);
}

TEST(CUnixImpersonate, OwnerOfAProcess)
{
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    std::string name;
    EXPECT_EQ(CUnixImpersonate::GetUsernameOwningProcess(static_cast<unsigned int>(::getpid()), name), 0);
    EXPECT_EQ(name, me->pw_name);
    // The failing lookup is checked only when getpwuid finds no entry for that uid on this
    // machine. Otherwise the expectation could not hold.
    if (::getpwuid(static_cast<uid_t>(0xFFFFFFFF)) == nullptr) {
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(CUnixImpersonate::GetUsernameOwningProcess(0x7FFFFFF0u, name), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_TRUE(capture.Contains("getpwuid"));
    }
}

TEST(CUnixImpersonate, AdministratorGroups)
{
    EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights("no-such-user-vx7"));
    // Where a listed member of "wheel" or "admin" exists, it is recognised.
    for (const char* name : {"admin", "wheel"}) {
        // The check runs only for a group that exists and lists at least one member, and only that
        // first member is checked. On a machine without such a group nothing is asserted.
        const group* entry = ::getgrnam(name);
        if (entry != nullptr && entry->gr_mem != nullptr && entry->gr_mem[0] != nullptr)
            EXPECT_TRUE(CUnixImpersonate::UserHasAdminRights(entry->gr_mem[0]));
    }
}
