// Tests of UserAuthenticationTlv: a golden protected frame both ways, the sub-type checks, the
// flags of the aggregate-authentication response and the nested records.
// Mirrors vpn/Common/TLV/UserAuthenticationTlv.cpp.
// ctest label: ipc
#include "TLV/UserAuthenticationTlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestDataCrypt.h"
#include "TestSupport.h"

using vxtest::Bytes;
using vxtest::CTestDataCrypt;
using vxtest::ProtectedBytes;

namespace {

// Every message in these tests uses the test cipher factory, so protected attributes written by
// one side decrypt on the other, and CTestDataCrypt can count the buffers and objects still alive
// afterwards.
const DataCryptFactory AUTH_CRYPT = &CTestDataCrypt::Create;

// A protected payload built attribute by attribute from plain values.
class ProtectedPayload
{
public:
    // Wraps the value with ProtectedBytes before adding it, so the expected frame carries each
    // attribute as the test cipher encodes it; returns itself so calls chain.
    ProtectedPayload& plain(std::uint16_t type, const Bytes& value)
    {
        m_payload.data(type, ProtectedBytes(value));
        return *this;
    }
    ProtectedPayload& text(std::uint16_t type, const std::string& value)
    {
        return plain(type, vxtest::TextBytes(value, true));
    }
    const Bytes& bytes() const { return m_payload.bytes(); }

private:
    vxtest::WirePayload m_payload;
};

// The message is built from *holder, so the caller's holder must outlive it; rc starts at -1 so a
// constructor that never sets it fails the expectation.
std::unique_ptr<UserAuthenticationTlv> receive(const Bytes& frame, CIpcMessagePtr& holder)
{
    holder = vxtest::FrameFromBytes(frame);
    long rc = -1;
    auto message = std::make_unique<UserAuthenticationTlv>(rc, *holder, AUTH_CRYPT);
    EXPECT_EQ(rc, 0);
    return message;
}

// Attribute types of the message's payload in wire order, used to check which attributes a setter
// wrote and in what order.
std::vector<std::uint16_t> typesOf(const UserAuthenticationTlv& message)
{
    return vxtest::WireTypes(vxtest::PayloadBytes(message));
}

}  // namespace

TEST(UserAuthenticationTlv, GoldenEapCredentialsExchange)
{
    // The answer reuses this header with only the response flag changed, so the answer must echo
    // every other header value of the request.
    const vxtest::WireHeader header{24, 12, false, ~0ULL, 33, 0};
    // Sub-type at 0, then message at 2, identity at 3, password at 4 and verify at 5; the last two
    // are empty.
    const Bytes request = vxtest::WireFrame(header, ProtectedPayload()
                                                        .plain(0, vxtest::LittleEndian(2, 2))
                                                        .text(2, "Enter your credentials")
                                                        .text(3, "alice")
                                                        .text(4, "")
                                                        .text(5, "")
                                                        .bytes());
    CIpcMessagePtr holder;
    auto received = receive(request, holder);
    EXPECT_TRUE(received->IsTypeEapCredentials());
    EXPECT_FALSE(received->IsTypeAggAuth());
    // Password and verify start non-empty, so reading the empty attributes must overwrite them
    // with "".
    std::string message, identity, password = "x", verify = "y";
    ASSERT_EQ(received->GetEapCredentialsRequest(message, identity, password, verify), 0);
    EXPECT_EQ(message, "Enter your credentials");
    EXPECT_EQ(identity, "alice");
    EXPECT_EQ(password, "");

    long rc = -1;
    // Built from the request's response info, which is why the expected answer header differs from
    // the request's only in the response flag.
    UserAuthenticationTlv answer(rc, received->GetResponseInfo(), AUTH_CRYPT);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetEapCredentialsResponse("alice", "s3cret!"), 0);
    vxtest::WireHeader answerHeader = header;
    answerHeader.response = true;
    // The answer holds only sub-type, identity and password; the message and verify attributes are
    // not written back.
    EXPECT_EQ(vxtest::FrameBytes(answer),
              vxtest::WireFrame(answerHeader, ProtectedPayload()
                                                  .plain(0, vxtest::LittleEndian(2, 2))
                                                  .text(3, "alice")
                                                  .text(4, "s3cret!")
                                                  .bytes()));
    const Bytes wire = vxtest::FrameBytes(answer);
    // Searches the encoded frame for the seven password bytes (end minus one drops the literal's
    // terminating zero); finding none shows the test cipher changed them on the wire.
    EXPECT_EQ(std::search(wire.begin(), wire.end(), std::begin("s3cret!"), std::end("s3cret!") - 1), wire.end())
        << "the password never travels in plain";
}

TEST(UserAuthenticationTlv, MessageWithoutSubTypeAnswersNothing)
{
    vxtest::ScopedLogCapture capture;
    CIpcMessagePtr holder;
    // The payload has no type 0 attribute, so no sub-type can be read.
    auto received = receive(vxtest::WireFrame({24, 12}, ProtectedPayload().text(1, "<xml/>").bytes()), holder);
    EXPECT_FALSE(received->IsTypeAggAuth());
    EXPECT_FALSE(received->IsTypeAggAuthCertThumbprint());
    std::string document;
    // The aggregate read refuses with TLV_ERROR_UNKNOWN and logs; the thumbprint read answers
    // TLV_ERROR_UNEXPECTED and resets method from EAP_GTC to 0; the failure read also writes its
    // error code into status.
    EXPECT_EQ(received->GetAggAuthRequest(document), TLV_ERROR_UNKNOWN);
    EXPECT_TRUE(capture.Contains("Trying to process GetAggAuthResponse with a non-AggAuth Tlv"));
    USER_AUTH_METHOD method = USER_AUTH_METHOD_EAP_GTC;
    EXPECT_EQ(received->GetCertThumbprintRequest(method), TLV_ERROR_UNEXPECTED);
    EXPECT_EQ(method, 0);
    long status = 0;
    EXPECT_EQ(received->GetAggAuthCertThumbprintFailureResponse(status), TLV_ERROR_UNKNOWN);
    EXPECT_EQ(status, TLV_ERROR_UNKNOWN);
    EXPECT_TRUE(capture.Contains("GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv"));
}

TEST(UserAuthenticationTlv, ValuesThatDoNotDecryptFailTheirRead)
{
    vxtest::ScopedLogCapture capture;
    // A plain (unprotected) sub-type and text, as a sender without protection would write them.
    CIpcMessagePtr holder;
    auto received =
        receive(vxtest::WireFrame({24, 12}, vxtest::WirePayload().u16(0, 1).text(1, "<xml/>").bytes()), holder);
    EXPECT_FALSE(received->IsTypeAggAuth());
    UserAuthenticationTlv::USERAUTHTYPE type{};
    // Both reads pass on the cipher's DATACRYPT_ERROR_UNEXPECTED rather than a TLV code.
    EXPECT_EQ(received->getUserAuthType(type), DATACRYPT_ERROR_UNEXPECTED);
    std::string document = "kept?";
    EXPECT_EQ(received->getAggAuthMessage(document), DATACRYPT_ERROR_UNEXPECTED);
    // Failed decryptions leave no cipher buffer alive.
    EXPECT_EQ(CTestDataCrypt::LiveBuffers(), 0);
}

TEST(UserAuthenticationTlv, AggAuthResponseFlags)
{
    // Flags given to SetAggAuthResponse, and the attribute types it must write.
    struct Case
    {
        bool certificate, banner, multiple;
        std::vector<std::uint16_t> types;
    };
    // By the rows, 22 appears whenever certificate is true, 25 only with multiple, and 18 whenever
    // banner is false; so {true, false, true} gives 0, 1, 22, 25, 18.
    const Case cases[] = {
        {false, true, false, {0, 1}},
        {true, false, true, {0, 1, 22, 25, 18}},
        {true, true, false, {0, 1, 22}},
        {false, false, false, {0, 1, 18}},
    };
    for (const Case& c : cases) {
        long rc = -1;
        UserAuthenticationTlv response(rc, CIpcResponseInfo(~0ULL, 1, 0), AUTH_CRYPT);
        ASSERT_EQ(response.SetAggAuthResponse("<reply/>", c.certificate, c.banner, c.multiple), 0);
        EXPECT_EQ(typesOf(response), c.types);
        CIpcMessagePtr holder;
        auto read = receive(vxtest::FrameBytes(response), holder);
        std::string document;
        // Outputs start as the opposite of the expected flags, so each one must really be written
        // by the read.
        bool certificate = !c.certificate, banner = !c.banner, multiple = !c.multiple;
        // Swallows whatever the read logs for this case.
        vxtest::ScopedLogCapture quiet;
        ASSERT_EQ(read->GetAggAuthResponse(document, certificate, banner, multiple), 0);
        EXPECT_EQ(document, "<reply/>");
        EXPECT_EQ(certificate, c.certificate);
        EXPECT_EQ(banner, c.banner);
        EXPECT_EQ(multiple, c.multiple);
    }
}

TEST(UserAuthenticationTlv, AuthCompleteWithAndWithoutData)
{
    long rc = -1;
    UserAuthenticationTlv request(rc, IIpcResponseCB::AsIncomingMessage(), AUTH_CRYPT);
    // With empty data the payload gets 0 plus one attribute for each of the seven strings, eight
    // types in all, and none for the data.
    ASSERT_EQ(request.SetAuthCompleteRequest("tok", "id", {}, "uri", "hash", "192.0.2.1", "192.0.2.2", "Welcome"), 0);
    EXPECT_EQ(typesOf(request), (std::vector<std::uint16_t>{0, 10, 11, 13, 14, 19, 20, 23}));
    CIpcMessagePtr holder;
    auto read = receive(vxtest::FrameBytes(request), holder);
    std::string token, id, uri, hash, primary, secondary, banner;
    // Data starts as {1}, so reading a message without a data attribute must clear it.
    Bytes data = {1};
    ASSERT_EQ(read->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner), 0);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(banner, "Welcome");

    // Setting the same request again with two data bytes makes the data readable on the next
    // frame.
    ASSERT_EQ(request.SetAuthCompleteRequest("tok", "id", {7, 8}, "uri", "hash", "p", "s", "b"), 0);
    auto withData = receive(vxtest::FrameBytes(request), holder);
    ASSERT_EQ(withData->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner), 0);
    EXPECT_EQ(data, (Bytes{7, 8}));
}

TEST(UserAuthenticationTlv, EapRequestMissingVerifyPasswordKeepsWhatWasRead)
{
    vxtest::ScopedLogCapture capture;
    CIpcMessagePtr holder;
    // Verify (type 5) is missing.
    auto received = receive(vxtest::WireFrame({24, 12}, ProtectedPayload()
                                                            .plain(0, vxtest::LittleEndian(2, 2))
                                                            .text(2, "m")
                                                            .text(3, "i")
                                                            .text(4, "p")
                                                            .bytes()),
                            holder);
    std::string message, identity, password, verify;
    // The read fails with TLV_ERROR_NO_ATTRIBUTE, yet the three fields read before the gap keep
    // their values.
    EXPECT_EQ(received->GetEapCredentialsRequest(message, identity, password, verify), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(message + identity + password, "mip");
}

TEST(UserAuthenticationTlv, SigningAndRecords)
{
    long rc = -1;
    UserAuthenticationTlv request(rc, IIpcResponseCB::AsIncomingMessage(), AUTH_CRYPT);
    vxtest::ScopedLogCapture capture;
    // The 65536-byte data is refused, but attributes 22 and 7 written before it stay in the
    // payload.
    EXPECT_EQ(request.SetCertSigningRequest("ABCD", 0x4, Bytes(65536, 1), 3), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(typesOf(request), (std::vector<std::uint16_t>{0, 22, 7}));
    ASSERT_EQ(request.SetCertSigningRequest("ABCD", 0x4, Bytes{1, 2, 3}, 3), 0);
    CIpcMessagePtr holder;
    auto read = receive(vxtest::FrameBytes(request), holder);
    std::string thumbprint;
    std::uint32_t store = 0, hash = 0;
    Bytes data;
    // Reads back thumbprint, store 4, the three data bytes and hash 3 from the retried request.
    ASSERT_EQ(read->GetCertSigningRequest(thumbprint, store, data, hash), 0);
    EXPECT_EQ(thumbprint, "ABCD");
    EXPECT_EQ(store, 4u);
    EXPECT_EQ(data, (Bytes{1, 2, 3}));
    EXPECT_EQ(hash, 3u);

    // Changing one field of record 22 keeps a single record holding both fields.
    ASSERT_EQ(request.setCertPKCS7({0x30, 0x00}), 0);
    auto changed = receive(vxtest::FrameBytes(request), holder);
    // After the change the order is 0, 7, 9, 8, 22: record 22 is written last, and the thumbprint
    // stays readable from it.
    EXPECT_EQ(typesOf(request), (std::vector<std::uint16_t>{0, 7, 9, 8, 22}));
    Bytes pkcs7;
    ASSERT_EQ(changed->getCertPKCS7(pkcs7), 0);
    EXPECT_EQ(pkcs7, (Bytes{0x30, 0x00}));
    ASSERT_EQ(changed->getCertThumbprint(thumbprint), 0);
    EXPECT_EQ(thumbprint, "ABCD");

    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetThumbprint("FFFF"), 0);
    ASSERT_EQ(request.SetCertThumbprintResponse(record), 0);
    // The failure setter replaces what the thumbprint response wrote, leaving only 0 and 17.
    ASSERT_EQ(request.SetCertThumbprintFailureResponse(0xFE110002L), 0);
    EXPECT_EQ(typesOf(request), (std::vector<std::uint16_t>{0, 17}));
    auto failure = receive(vxtest::FrameBytes(request), holder);
    long status = 0;
    ASSERT_EQ(failure->GetCertThumbprintFailureResponse(status), 0);
    // 0xFE110002 is 4262526978, so the status comes back as that positive number.
    EXPECT_EQ(status, 4262526978L);
}

TEST(UserAuthenticationTlv, ConstructorNeedsAFactory)
{
    long rc = -1;
    // A null factory fails both the outgoing and the incoming constructor with
    // TLV_ERROR_BAD_PARAMETER.
    UserAuthenticationTlv request(rc, IIpcResponseCB::AsIncomingMessage(), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({24, 12}, vxtest::WirePayload().u16(0, 1).bytes()));
    UserAuthenticationTlv received(rc, *frame, nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    vxtest::ScopedLogCapture capture;
    // A factory that fails makes the constructor report the factory's error code.
    UserAuthenticationTlv failing(rc, *frame, &CTestDataCrypt::CreateFailing);
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_NULL_POINTER);
    UserAuthenticationTlv nullRequester(rc, static_cast<IIpcResponseCB*>(nullptr), AUTH_CRYPT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // None of the four constructions leaves a cipher object alive.
    EXPECT_EQ(CTestDataCrypt::LiveObjects(), 0);
}
