// Tests of CProxyAuthentication: the request and the answer through golden frames, the byte
// values and the checks. Mirrors vpn/Common/TLV/CProxyAuthentication.cpp.
// ctest label: ipc
#include "TLV/CProxyAuthentication.h"

#include <gtest/gtest.h>

#include <vector>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/SecureWipe.h"

using vxtest::Bytes;

namespace {

// Byte values of 32, 5 and 2 bytes. These sizes recur in the buffer-length and wipe checks.
const Bytes EN_PRINCIPAL(32, 0x5A);
const Bytes EN_PASSWORD = {0x01, 0x02, 0x03, 0x04, 0x05};
const Bytes EN_AUTHORITY = {0xC0, 0xDE};

}  // namespace

TEST(CProxyAuthentication, RequestAndAnswerGoldenFrames)
{
    // A received request with texts under tags 1, 2, 3, 7 and 8. The empty tag 7 reads back as "".
    const Bytes request = vxtest::WireFrame({6, 12, false, 0x1122334455667788ULL, 41, 2},
                                            vxtest::WirePayload()
                                                .text(1, "proxy.example.com")
                                                .text(2, "corp")
                                                .text(3, "Basic")
                                                .text(7, "")
                                                .text(8, "example.com")
                                                .bytes());
    auto received = vxtest::FrameFromBytes(request);
    long rc = -1;
    CProxyAuthentication asked(rc, *received);
    ASSERT_EQ(rc, 0);
    std::string text;
    ASSERT_EQ(asked.GetServerName(text), 0);
    EXPECT_EQ(text, "proxy.example.com");
    ASSERT_EQ(asked.GetScheme(text), 0);
    EXPECT_EQ(text, "Basic");
    ASSERT_EQ(asked.GetErrorMessage(text), 0);
    EXPECT_EQ(text, "");
    ASSERT_EQ(asked.GetSGDomainName(text), 0);
    EXPECT_EQ(text, "example.com");

    vxtest::ScopedLogCapture log;
    // The answer copies the request's last three header values and sets the third to true. The log
    // capture checks that none of the following setters logs.
    CProxyAuthentication answer(rc, static_cast<const CIpcResponseInfo&>(asked));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetEnPrincipal(EN_PRINCIPAL.data(), 32), 0);
    ASSERT_EQ(answer.SetEnPassword(EN_PASSWORD.data(), 5), 0);
    ASSERT_EQ(answer.SetEnAuthority(EN_AUTHORITY.data(), 2), 0);
    // The three byte values land as data under tags 4, 5 and 6, in setter order.
    const Bytes reply = vxtest::WireFrame(
        {6, 12, true, 0x1122334455667788ULL, 41, 2},
        vxtest::WirePayload().data(4, EN_PRINCIPAL).data(5, EN_PASSWORD).data(6, EN_AUTHORITY).bytes());
    EXPECT_EQ(vxtest::FrameBytes(answer), reply);
    EXPECT_TRUE(log.logger().Texts().empty());

    auto replied = vxtest::FrameFromBytes(reply);
    CProxyAuthentication agent(rc, *replied);
    ASSERT_EQ(rc, 0);
    Bytes buffer(4);
    unsigned int length = 4;
    // A 4-byte buffer is too small for 32 bytes. The call fails and sets length to the 32 needed,
    // so the caller can resize and call again.
    EXPECT_EQ(agent.GetEnPrincipal(buffer.data(), length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 32u);
    buffer.resize(length);
    ASSERT_EQ(agent.GetEnPrincipal(buffer.data(), length), 0);
    EXPECT_EQ(buffer, EN_PRINCIPAL);
    buffer.assign(8, 0);
    length = 8;
    // A larger buffer succeeds, and length shrinks to the 5 bytes copied.
    ASSERT_EQ(agent.GetEnPassword(buffer.data(), length), 0);
    buffer.resize(length);
    EXPECT_EQ(buffer, EN_PASSWORD);
    EXPECT_EQ(agent.GetRealm(text), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CProxyAuthentication, RequestBuiltByTheAgentSide)
{
    long rc = -1;
    CProxyAuthentication request(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    // An empty realm is written as one zero byte under tag 2. The refused 65535-character server
    // name adds nothing.
    ASSERT_EQ(request.SetRealm(""), 0);
    EXPECT_EQ(request.SetServerName(std::string(65535, 's')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(vxtest::PayloadBytes(request), vxtest::WirePayload().data(2, {0}).bytes());

    CProxyAuthentication noRequester(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(CProxyAuthentication, ByteValuesRefuseNothingAndTooMuch)
{
    long rc = -1;
    CProxyAuthentication answer(rc, CIpcResponseInfo(1, 2, 3));
    const Bytes big(65536, 1);
    // Zero length and a null pointer are refused as bad parameters, and 65536 bytes are refused as
    // too long.
    EXPECT_EQ(answer.SetEnPassword(EN_PASSWORD.data(), 0), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(answer.SetEnPassword(nullptr, 4), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(answer.SetEnPrincipal(big.data(), 65536), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(vxtest::PayloadBytes(answer).empty());
    unsigned int length = 16;
    Bytes buffer(16);
    // A missing value leaves the caller's length of 16 unchanged.
    EXPECT_EQ(answer.GetEnAuthority(buffer.data(), length), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(length, 16u);
}

TEST(CProxyAuthentication, ReceivedHeaderMustMatch)
{
    long rc = -1;
    // Headers {5, 12} and {6, 3} each differ from the accepted {6, 12} in one value.
    auto userMessage = vxtest::FrameFromBytes(vxtest::WireFrame({5, 12}, {}));
    CProxyAuthentication refused(rc, *userMessage);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    auto wrongType = vxtest::FrameFromBytes(vxtest::WireFrame({6, 3}, {}));
    CProxyAuthentication refusedType(rc, *wrongType);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

#ifdef VX_TEST_SEAMS
namespace {

std::vector<std::size_t> g_wipedSizes;
bool g_wipedToZero = true;

// Records each block handed to the observer and whether every byte is already zero when the
// observer sees it.
void recordProxyWipe(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) g_wipedToZero = g_wipedToZero && bytes[i] == 0;
    g_wipedSizes.push_back(size);
}

}  // namespace

TEST(CProxyAuthentication, CredentialsAreWipedWhenTheMessageIsFreed)
{
    g_wipedSizes.clear();
    g_wipedToZero = true;
    // The observer is installed before the message exists and removed after its scope ends, so
    // other tests see no observer.
    VxSetWipeObserver(recordProxyWipe);
    {
        long rc = -1;
        CProxyAuthentication answer(rc, CIpcResponseInfo(1, 2, 3));
        const Bytes password(37, 0x77);
        ASSERT_EQ(answer.SetEnPassword(password.data(), 37), 0);
        ASSERT_EQ(answer.SetEnPrincipal(EN_PASSWORD.data(), 5), 0);
    }
    VxSetWipeObserver(nullptr);
    // Freeing the message wipes the 37-byte password first and then the 5-byte principal, and
    // every wiped byte is zero.
    EXPECT_EQ(g_wipedSizes, (std::vector<std::size_t>{37, 5}));
    EXPECT_TRUE(g_wipedToZero);
}
#endif
