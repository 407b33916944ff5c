// Tests of CProxyServerList: the cursor walk and the removal of local or remote entries.
// Mirrors vpn/Common/Proxy/CProxyServerList.cpp.
// ctest label: net
#include "Proxy/CProxyServerList.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"

namespace {

// Leaves the CIPAddr default-constructed when no address is given, so such an entry is identified
// only by host and port; the return value of setIPAddress is discarded.
CProxyServer entry(const char* host, unsigned short port, bool local, const char* address = nullptr)
{
    CIPAddr ip;
    if (address != nullptr) (void)ip.setIPAddress(address);
    return CProxyServer(host, port, ip, local);
}

// Shares one flag across all calls: it is true only for the first call, which NextProxyServer
// clears, so later calls advance instead of restarting.
std::vector<bool> walkResults(CProxyServerList& list, int calls)
{
    std::vector<bool> results;
    bool first = true;
    for (int i = 0; i < calls; ++i) results.push_back(list.NextProxyServer(first));
    return results;
}

}  // namespace

TEST(CProxyServerList, WalkYieldsEachEntryOnceThenStaysEnded)
{
    CProxyServerList list;
    for (const char* host : {"a", "b", "c"}) list.AddProxyServerToList(entry(host, 80, false));
    bool first = true;
    // With the flag true, the walk starts at the head: the call returns true, clears the flag and
    // makes "a" current.
    EXPECT_TRUE(list.NextProxyServer(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(list.GetCurProxyServer().getHost(), "a");
    EXPECT_TRUE(list.NextProxyServer(first));
    EXPECT_TRUE(list.NextProxyServer(first));
    EXPECT_EQ(list.GetCurProxyServer().getHost(), "c");
    // The fourth call runs past "c" and returns false; the fifth also returns false, and the
    // current entry is then a default CProxyServer rather than the last one.
    EXPECT_FALSE(list.NextProxyServer(first));
    EXPECT_FALSE(list.NextProxyServer(first));
    EXPECT_EQ(list.GetCurProxyServer(), CProxyServer());
    // Setting the flag again restarts the walk at "a", so an ended cursor can be reused.
    first = true;
    EXPECT_TRUE(list.NextProxyServer(first));
    EXPECT_EQ(list.GetCurProxyServer().getHost(), "a");
    CProxyServerList empty;
    // An empty list returns false even on the call that has the flag set.
    EXPECT_EQ(walkResults(empty, 2), (std::vector<bool>{false, false}));
    list.ClearProxyServerList();
    // After clearing, the current entry is a default one whose port is 0.
    EXPECT_EQ(list.GetCurProxyServer().getPort(), 0);
}

TEST(CProxyServerList, RemovesLocalOrRemoteEntriesAndLogsThem)
{
    vxtest::ScopedLogCapture capture;
    CProxyServerList list;
    // There are two local entries, one with only a host and one with an address, and one remote
    // entry between them.
    list.AddProxyServerToList(entry("local1", 3128, true));
    list.AddProxyServerToList(entry("remote", 8080, false, "192.0.2.7"));
    list.AddProxyServerToList(entry("local2", 3129, true, "127.0.0.1"));
    // Passing true drops the local entries, and the cursor is left on the remaining remote one.
    list.ClearLocalOrRemoteProxyServers(true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.GetCurProxyServer().getHost(), "remote");
    // The log shows host:port for an entry without an address and [address]:port for one with an
    // address.
    EXPECT_TRUE(capture.Contains("Delete local proxy server local1:3128"));
    EXPECT_TRUE(capture.Contains("Delete local proxy server [127.0.0.1]:3129"));
    // Repeating the local removal changes nothing, because no local entry is left.
    list.ClearLocalOrRemoteProxyServers(true);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.GetCurProxyServer().getHost(), "remote");
    // Passing false drops the remote entries; the list empties and the current entry reverts to
    // default.
    list.ClearLocalOrRemoteProxyServers(false);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.GetCurProxyServer(), CProxyServer());
}

TEST(CProxyServer, EqualityCoversEveryFieldAndClearResets)
{
    CProxyServer a = entry("p", 80, false, "10.0.0.1");
    CProxyServer b = entry("p", 80, true, "10.0.0.1");
    // Entries that differ only in the local flag compare unequal.
    EXPECT_NE(a, b);
    b.setLocal(false);
    EXPECT_EQ(a, b);
    // The host comparison is case-sensitive: "P" differs from "p".
    EXPECT_NE(a, entry("P", 80, false, "10.0.0.1"));
    // Clear brings the entry back to the default value, including a zero address.
    a.Clear();
    EXPECT_EQ(a, CProxyServer());
    EXPECT_TRUE(a.getAddress().isZero());
}
