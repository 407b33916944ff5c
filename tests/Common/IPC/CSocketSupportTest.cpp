// Tests of the name-resolution helpers of the socket support, on loopback names only.
// ctest label: net
#include "IPC/CSocketSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "PlatformSettings.h"
#include "Utility/CIPAddr.h"

TEST(CSocketSupport, ResolvesLiteralsAndLocalhostPerFamily)
{
    CIPAddr out;
    // A numeric IPv4 literal resolves to itself, so the text read back through getIPAddrStr must
    // equal the input exactly.
    ASSERT_EQ(CSocketSupportBase::getHostIPAddrByName("127.0.0.1", out, false), 0);
    EXPECT_STREQ(out.getIPAddrStr(), "127.0.0.1");
    // With IPv6 answers disallowed by the last argument, "localhost" must yield an IPv4 loopback
    // address.
    ASSERT_EQ(CSocketSupportBase::getHostIPAddrByName("localhost", out, false), 0);
    EXPECT_TRUE(out.IsLoopbackAddress());
    EXPECT_FALSE(out.isIPv6());
    // ipv6Enabled follows the result-code convention, 0 meaning IPv6 is on; only then is the IPv6
    // loopback literal resolved, with the flag set to allow IPv6 answers.
    if (CSocketSupport::ipv6Enabled() == 0) {
        ASSERT_EQ(CSocketSupportBase::getHostIPAddrByName("::1", out, true), 0);
        EXPECT_TRUE(out.isIPv6());
    }

    // Log output is collected from here on, so the error lines of the failing lookups below can be
    // checked.
    vxtest::ScopedLogCapture capture;
    CIPAddr untouched;
    // untouched holds a known address so that each failing call can be shown to leave its output
    // as it was.
    ASSERT_EQ(untouched.setIPAddress("192.0.2.44"), 0);
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("", untouched, false), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName(nullptr, untouched, false), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    // An IPv6 literal with IPv6 answers disallowed yields no usable result; it is reported as a
    // getaddrinfo failure, not as a bad parameter.
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("::1", untouched, false), SOCKETSUPPORT_ERROR_GETADDRINFO);
    // A name with an empty label cannot resolve, and the failure still leaves untouched unchanged.
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("no..such-host.invalid", untouched, false),
              SOCKETSUPPORT_ERROR_GETADDRINFO);
    EXPECT_STREQ(untouched.getIPAddrStr(), "192.0.2.44");
    // Failures log the name of the system call that failed.
    EXPECT_TRUE(capture.Contains("::getaddrinfo"));
}

// Loopback only: any other address would ask the DNS, which a test must not depend on.
TEST(CSocketSupport, ReverseLookupNeverAcceptsANumericAnswer)
{
    long rc = 0;
    CIPAddr loopback(rc, "127.0.0.1");
    // Preset so that a failed lookup can be shown to leave the output string as it was.
    std::string name = "kept";
    vxtest::ScopedLogCapture capture;
    // The reverse lookup of loopback may succeed or fail depending on the host's name
    // configuration, so both outcomes are accepted, each with its own rule.
    const long result = CSocketSupportBase::getHostName(loopback, 443, name);
    if (result == 0) {
        EXPECT_FALSE(name.empty());
        // A success must carry a real name; the numeric text of the address itself does not count
        // as an answer.
        EXPECT_NE(name, "127.0.0.1");
    } else {
        EXPECT_EQ(result, SOCKETSUPPORT_ERROR_GETNAMEINFO);
        // On failure the output keeps its previous content, and the getnameinfo call is named in
        // the log.
        EXPECT_EQ(name, "kept");
        EXPECT_TRUE(capture.Contains("::getnameinfo"));
    }
}

// Text that is not an IPv4 address must fail: the classic parser's 255.255.255.255 would be a
// real (broadcast) address handed on as a success.
TEST(CSocketSupport, ConvertsIPv4TextOnlyWhenItIsAnAddress)
{
    // One conversion case: input text, expected status, and the four address bytes in network
    // order, or null when the output must stay unchanged.
    struct Case
    {
        const char* text;
        long expected;
        const char* bytes;
    };
    // Covers a plain address, the all-ones address that must count as valid, an octet above 255,
    // free text, a hex short form, empty text and a null pointer; only the null pointer is a bad
    // parameter.
    const Case cases[] = {
        {"10.1.2.3", 0, "\x0a\x01\x02\x03"},
        {"255.255.255.255", 0, "\xff\xff\xff\xff"},
        {"300.1.1.1", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, nullptr},
        {"not an address", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, nullptr},
        {"0x7f.1", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, nullptr},
        {"", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, nullptr},
        {nullptr, SOCKETSUPPORT_ERROR_BAD_PARAMETER, nullptr},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        in_addr out{};
        // A fill pattern that no case expects as a result, so any write to the output on failure
        // is detected.
        out.s_addr = 0x5A5A5A5A;
        // The streamed text names the failing case in the test output; a null input is printed as
        // "(null)".
        EXPECT_EQ(CSocketSupport::stringToAddress(c.text, out), c.expected) << (c.text ? c.text : "(null)");
        // The bytes are compared raw, so the expected bytes must be in network order, as in_addr
        // stores them.
        if (c.bytes != nullptr)
            EXPECT_EQ(std::memcmp(&out, c.bytes, 4), 0) << c.text;
        else
            EXPECT_EQ(out.s_addr, 0x5A5A5A5AU) << "output written on failure";
    }
}

TEST(CSocketSupport, ConvertsIPv6TextAndClassifiesFailures)
{
    in6_addr out{};
    // The converted address is compared byte for byte with inet_pton's result for the same text.
    ASSERT_EQ(CSocketSupport::stringToAddress("2001:db8::1", out), 0);
    in6_addr reference{};
    ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1", &reference), 1);
    EXPECT_EQ(std::memcmp(&out, &reference, sizeof(out)), 0);

    vxtest::ScopedLogCapture capture;
    // Invalid IPv6 text is a conversion error where IPv6 is installed and an IPv6-not-supported
    // error where it is not; the same log message is expected in both cases.
    const long expected = CSocketSupport::ipv6Installed() == 0 ? SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS
                                                               : SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    EXPECT_EQ(CSocketSupport::stringToAddress("zz::", out), expected);
    EXPECT_TRUE(capture.Contains("failed to convert 'zz::' to IPv6 address"));
    // The cast selects the in6_addr overload for the null pointer, which is a bad parameter
    // whatever the IPv6 state.
    EXPECT_EQ(CSocketSupport::stringToAddress(static_cast<const char*>(nullptr), out), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
}

TEST(CSocketSupport, FormatsNumericTextOfBothFamilies)
{
    // sockaddr_storage is large enough for both families and is reused; only the family and
    // address fields are filled.
    sockaddr_storage storage{};
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.7", &in4->sin_addr), 1);
    std::string text;
    ASSERT_EQ(CSocketSupportBase::stringFromAddress(storage, text), 0);
    EXPECT_EQ(text, "192.0.2.7");

    // Cleared before reuse so that no IPv4 bytes remain under the IPv6 view.
    storage = {};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, "fe80::1:2", &in6->sin6_addr), 1);
    ASSERT_EQ(CSocketSupportBase::stringFromAddress(storage, text), 0);
    // The output must be the compressed text form, identical here to the input.
    EXPECT_EQ(text, "fe80::1:2");
}

TEST(CSocketSupport, ResolvesLiteralsIntoSocketAddressesWithThePort)
{
    sockaddr_storage out{};
    // A family hint of 0 lets the literal decide the family; the port must land in network order
    // in the matching sockaddr field.
    ASSERT_EQ(CSocketSupportBase::resolveAddress("127.0.0.1", 29754, out, 0, SOCK_STREAM, IPPROTO_TCP), 0);
    ASSERT_EQ(out.ss_family, AF_INET);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&out)->sin_port), 29754);
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&out)->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // The same out is reused; an IPv6 literal must switch ss_family to AF_INET6.
    ASSERT_EQ(CSocketSupportBase::resolveAddress("::1", 443, out, 0, SOCK_STREAM, IPPROTO_TCP), 0);
    ASSERT_EQ(out.ss_family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&out)->sin6_port), 443);

    // Empty and null host names are refused before any lookup, whatever hints are given.
    EXPECT_EQ(CSocketSupportBase::resolveAddress("", 1, out, 0, 0, 0), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CSocketSupportBase::resolveAddress(nullptr, 1, out, 0, 0, 0), SOCKETSUPPORT_ERROR_BAD_PARAMETER);
    std::list<CIPAddr> all;
    // The list overload of getHostIPAddrByName reports not-implemented.
    EXPECT_EQ(CSocketSupportBase::getHostIPAddrByName("localhost", all, false), SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED);
}

TEST(CSocketSupport, FindsTheSourceAddressTowardsLoopbackAndTheOwnHostName)
{
    long rc = 0;
    // The constructor reports a parse failure through rc, which is checked before use.
    const CIPAddr destination(rc, "127.0.0.1");
    ASSERT_EQ(rc, 0);
    // source starts at a different address, so the check below shows it was replaced by the chosen
    // source address.
    CIPAddr source(rc, "192.0.2.1");
    ASSERT_EQ(CSocketSupportBase::DetermineSourceAddress(destination, source), 0);
    // Towards a loopback destination, the chosen source is the loopback address itself.
    EXPECT_STREQ(source.getIPAddrStr(), "127.0.0.1");

    char reference[256] = {};
    // The buffer is zeroed and one byte is held back, so reference stays terminated even if the
    // name is truncated.
    ASSERT_EQ(::gethostname(reference, sizeof(reference) - 1), 0);
    std::string name;
    ASSERT_EQ(CSocketSupportBase::getHostName(name), 0);
    EXPECT_EQ(name, reference);
}

TEST(CSocketSupport, ReadsTheIPv6SwitchFilesGivenBySettings)
{
    vxtest::TempDir dir;
    struct Case
    {
        const char* all;      // content, or null for no file
        const char* deflt;
        bool disabled;
    };
    const Case cases[] = {
        {nullptr, "1\n", true},
        {"1\n", "0\n", true},
        {"0\n", "0\n", false},
        {nullptr, nullptr, false},
        {"", "0", false},
    };
    for (const Case& c : cases) {
        const std::string all = dir.file("all"), deflt = dir.file("default");
        ::unlink(all.c_str());
        ::unlink(deflt.c_str());
        if (c.all != nullptr) dir.write("all", c.all);
        if (c.deflt != nullptr) dir.write("default", c.deflt);
        vxtest::ScopedSetting allSetting(vxplatform::SETTING_IPV6_SWITCH_ALL, all);
        vxtest::ScopedSetting defaultSetting(vxplatform::SETTING_IPV6_SWITCH_DEFAULT, deflt);
        const long expected = c.disabled ? SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED : CSocketSupport::ipv6Installed();
        EXPECT_EQ(CSocketSupport::ipv6Enabled(), expected);
        EXPECT_EQ(CSocketSupport::ipv6EnabledOnVA(), expected);
    }
}

TEST(CSocketSupport, ClosesADescriptorOnce)
{
    EXPECT_EQ(CSocketSupport::CloseSocket(-1), SOCKETSUPPORT_ERROR_BAD_HANDLE);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CSocketSupport::CloseSocket(fd), 0);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(CSocketSupport::CloseSocket(fd), SOCKETSUPPORT_ERROR_CLOSE_FAILURE);
    EXPECT_TRUE(capture.Contains("::close"));
}
