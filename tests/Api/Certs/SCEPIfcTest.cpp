// Tests of the enrollment front end: the agent's SCEP requests handed in as frames, the answers
// read back from agent-standin's transcript, subjects checked with openssl asn1parse, prompts,
// imports into the keychain stand-in, expiry queries and deletion. Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "Certs/SCEPIfc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "Agent/AgentIfc.h"
#include "AgentPeer.h"
#include "Agent/ApiIpc.h"
#include "Public/CertObj.h"
#include "CertTestUtil.h"
#include "ClientIdentities.h"
#include "Public/ConnectPromptInfo.h"
#include "IPC/CIpcMessage.h"
#include "IPC/IpcMessageId.h"
#include "KeychainFixture.h"
#include "PlatformMachineId.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "Public/PromptEntry.h"
#include "RecordingClientIfc.h"
#include "CSingletonObfuscationMgr.h"
#include "ResultCodes.h"
#include "TLV/NotifyAgentTlv.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

using Clock = std::chrono::steady_clock;
using vxtest::DAY;
using vxtest::IdentityHome;
using vxtest::KeychainFixture;
using vxtest::MakeIdentity;

// Bound in milliseconds for the waits here. The peer gets this long for the negotiation and three
// times it, 30 s, between later frames. Each frame wait in the fixture gives up after one WAIT_MS.
constexpr int WAIT_MS = 10000;

// The core as the enrollment front end sees it: prompts, disconnects and the enrolled
// certificate are kept.
class EnrollmentClient : public vxtest::RecordingClientIfc
{
public:
    // Copies each prompt under m_lock and keeps them in arrival order. Tests read the first with
    // index 0 or the latest with back(), and compare sizes to count how many were shown.
    void setUserPrompt(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        prompts.push_back(prompt);
    }
    // Only counted. The progress test compares the count before and after each message.
    void facadeDisconnect() override { ++disconnects; }
    // Takes ownership of the certificate handed in and deletes any earlier one. The import test
    // resets this to null before each import, so a failed import shows as null rather than as an
    // earlier case's certificate.
    void setEnrollClientCert(CertObj* certificate) override { enrolled.reset(certificate); }

    std::vector<ConnectPromptInfo> prompts;
    int disconnects = 0;
    std::unique_ptr<CertObj> enrolled;

private:
    std::mutex m_lock;
};

// An agent SCEP request (kind, then attributes set by fill) framed as the agent sends it.
template <typename Fill>
CIpcMessagePtr AgentRequest(SCEP_TLV_TYPE kind, Fill fill)
{
    // rc receives the constructor's result code. EXPECT is used rather than ASSERT because gtest's
    // ASSERT macros only work in functions returning void. A failure is recorded and a message is
    // still returned.
    long rc = 0;
    SCEPTlv request(rc, IPC_MESSAGE_ID::SCEP);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(request.SetMessageType(kind), 0);
    // fill runs after the message type is set, so each caller only adds its own attributes.
    fill(request);
    // getIpcMessage fills raw with the encoded message, which the returned CIpcMessagePtr then
    // holds.
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(request.getIpcMessage(raw), 0);
    return CIpcMessagePtr(raw);
}

// Builds an info request of kind 1 for host gw.test; the tests below get a subject answer to it.
// An empty profile name leaves the profile attribute out altogether.
CIpcMessagePtr EnrollmentDataRequest(const std::string& profile = "main.xml")
{
    return AgentRequest(SCEP_TLV_TYPE_CERT_INFO_REQUEST, [&](SCEPTlv& request) {
        EXPECT_EQ(request.SetInfoRequestType(static_cast<SCEP_INFO_REQUEST_TYPE>(1)), 0);
        EXPECT_EQ(request.SetSGHost("gw.test"), 0);
        if (!profile.empty()) EXPECT_EQ(request.SetProfileName(profile), 0);
    });
}

// The peer's answer to the link's negotiation: the application may show states and notices
// and exchange SCEP messages; no key exchange is offered (SCEP values are never protected).
vxstandin::ByteVec Grant()
{
    // Uses frame id 0, like the negotiation it answers. Attribute 1 carries the UI-only bitmap, 2
    // an empty string, and 6 and 7 zero values.
    return vxstandin::EncodeFrame(0, 5, false, 0, 0,
                                  {{1, vxstandin::ValueBytes(ApiIpc::BITMAP_UI_ONLY)},
                                   {2, vxstandin::StringBytes("")},
                                   {6, vxstandin::ValueBytes(0u)},
                                   {7, vxstandin::ValueBytes(0u)}});
}

// One SCEP answer as the peer decoded it.
struct Answer
{
    // Stays 0 when attribute 1 is missing or is not exactly 2 bytes long.
    std::uint16_t kind = 0;
    // False when attribute 2 is absent or not 8 bytes. status then stays 0, so the tests check
    // hasStatus separately before trusting a 0 as success.
    bool hasStatus = false;
    std::int64_t status = 0;
    vxstandin::ByteVec subject;  // attribute 7
    std::string challenge;       // attribute 8, without its zero byte
    // Filled like hasStatus, from attribute 12. The expiry test expects it false when the
    // thumbprint is unknown.
    bool hasExpiry = false;
    std::int64_t expiry = 0;
};

// Copies an attribute into value only when its size equals sizeof(T) exactly, in host byte order,
// unlike the big-endian kind. Otherwise it returns false and leaves value untouched. An int64
// status needs 8 bytes, so a 4-byte attribute 2 reads as absent.
template <typename T>
bool ReadValue(const vxstandin::PeerFrame& frame, std::uint16_t attribute, T& value)
{
    const vxstandin::ByteVec* bytes = frame.Find(attribute);
    if (bytes == nullptr || bytes->size() != sizeof(T)) return false;
    std::memcpy(&value, bytes->data(), sizeof(T));
    return true;
}

class SCEPIfcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set to 100 before the agent link exists and put back to 1 in TearDown, so no later test
        // inherits it.
        ApiIpc::SetDelayDivisorForTest(100);
        CExecutionContext* raw = nullptr;
        // Creates an execution context of the agent IPC kind before the agent attaches; m_context
        // owns it for the length of the test.
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
        // The peer's script runs on its own thread. It expects the negotiation frame, id 0, within
        // WAIT_MS and answers with Grant. It then reads frames until frame 13 arrives or 30 s pass
        // without one.
        ASSERT_TRUE(m_peer.Start([this](vxstandin::PeerLink& link, vxstandin::AgentPeer& self) {
            vxstandin::PeerFrame negotiation;
            self.Expect(link.ReadFrame(negotiation, WAIT_MS) && negotiation.id == 0, "negotiation");
            link.Send(Grant());
            vxstandin::PeerFrame frame;
            while (link.ReadFrame(frame, WAIT_MS * 3)) {
                std::lock_guard<std::mutex> guard(m_framesLock);
                // Frame 13 ends the loop without a notify. Only ids 27 (SCEP answers) and 31 (the
                // legacy request) are stored, but every other frame still wakes the waiters, who
                // recheck the count.
                if (frame.id == 13) break;  // the link closes
                if (frame.id == 27 || frame.id == 31) m_frames.push_back(frame);
                m_framesChanged.notify_all();
            }
        }));
        // Points the agent at the peer's listening port. This must be in place before AgentAttach
        // below opens the link.
        m_portSetting = std::make_unique<vxtest::ScopedSetting>(vxplatform::SETTING_IPC_PORT,
                                                                std::to_string(m_peer.port()));
        m_agent = std::make_unique<AgentIfc>(&m_client);
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        // Built only after the attach succeeds, on the same client and agent the tests inspect.
        m_scep = std::make_unique<SCEPIfc>(m_client, *m_agent);
    }
    void TearDown() override
    {
        // Teardown runs in dependency order. SCEPIfc goes before the agent it uses, and the agent
        // detaches so the link closes and the peer's loop can end. Only then is the peer joined.
        m_scep.reset();
        if (m_agent) m_agent->AgentDetach();
        EXPECT_TRUE(m_peer.Join(WAIT_MS));
        m_agent.reset();
        // Released before the check below. A nonzero acquisition count there means something still
        // holds PreferenceMgr after the test.
        m_preferences.reset();
        ApiIpc::SetDelayDivisorForTest(1);
        EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);
    }

    // A profile with the enrollment settings (inside CertificateEnrollment) and a user file
    // naming the default user (none when empty).
    void LoadProfile(const std::string& enrollment, const std::string& defaultUser,
                     const std::string& extraSettings = "")
    {
        // Releases any earlier PreferenceMgr before a new singleton is created below, so each call
        // starts from this profile alone.
        m_preferences.reset();
        const std::string userFile = m_keychain.Home() + "/.vpn/.vexalink";
        std::filesystem::create_directories(m_keychain.Home() + "/.vpn");
        // Removed on every call so an earlier case's default user does not carry into a case
        // asking for none.
        std::filesystem::remove(userFile);
        if (!defaultUser.empty()) {
            const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkPreferences>"
                                     "<DefaultUser>" + defaultUser + "</DefaultUser></VexalinkPreferences>\n";
            vxtest::WriteBytes(userFile, vxtest::Bytes(text.begin(), text.end()));
        }
        // extraSettings lands after the CertificateEnrollment element; the import test uses it to
        // add CertificateImportStore.
        m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"),
                                                       "<CertificateEnrollment>" + enrollment +
                                                           "</CertificateEnrollment>" + extraSettings));
        PreferenceMgr* made = nullptr;
        ASSERT_EQ(PreferenceMgr::createSingletonInstance(made, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
        m_preferences.reset(made);
        // Loads main.xml in user scope. ASSERT stops the test here if the profile cannot be
        // loaded.
        ASSERT_EQ(made->loadPreferences("", "main.xml", true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
    }

    // Waits for the frame number n (1 = first) the peer received of the two ids.
    bool WaitForFrames(std::size_t n)
    {
        // Counts only stored frames, ids 27 and 31. Returns false when fewer than n arrive within
        // WAIT_MS.
        std::unique_lock<std::mutex> guard(m_framesLock);
        return m_framesChanged.wait_for(guard, std::chrono::milliseconds(WAIT_MS),
                                        [&] { return m_frames.size() >= n; });
    }
    // Takes the stored count under the lock, since the peer thread may be appending.
    std::size_t FrameCount()
    {
        std::lock_guard<std::mutex> guard(m_framesLock);
        return m_frames.size();
    }
    // On a timeout the failure is recorded and an empty PeerFrame is returned, so the caller's
    // checks fail on it rather than indexing past the end. The copy is taken under the lock
    // because the peer thread appends.
    vxstandin::PeerFrame FrameNumber(std::size_t n)
    {
        EXPECT_TRUE(WaitForFrames(n)) << "frame " << n;
        std::lock_guard<std::mutex> guard(m_framesLock);
        return m_frames.size() >= n ? m_frames[n - 1] : vxstandin::PeerFrame{};
    }
    Answer AnswerNumber(std::size_t n)
    {
        const vxstandin::PeerFrame frame = FrameNumber(n);
        Answer answer;
        // Every SCEP answer is expected as frame 27. The legacy-request test reads frame 31
        // through FrameNumber instead.
        EXPECT_EQ(frame.id, 27);
        // The kind travels as a basic value: big-endian in the attribute header.
        if (const auto* kind = frame.Find(1); kind != nullptr && kind->size() == 2)
            answer.kind = static_cast<std::uint16_t>((*kind)[0] << 8 | (*kind)[1]);
        // For example, kind bytes {0x00, 0x03} give 3. Status and expiry, by contrast, go through
        // ReadValue in host order.
        answer.hasStatus = ReadValue(frame, 2, answer.status);
        if (const auto* subject = frame.Find(7)) answer.subject = *subject;
        // The challenge is cut at its first zero byte; without one, the whole attribute is kept.
        if (const auto* challenge = frame.Find(8))
            answer.challenge.assign(challenge->begin(), std::find(challenge->begin(), challenge->end(), 0));
        answer.hasExpiry = ReadValue(frame, 12, answer.expiry);
        return answer;
    }
    // No further frame arrives: the link's own send queue is drained by a state request the
    // peer ignores, then the count is compared.
    void ExpectNoFurtherFrame(std::size_t seen)
    {
        // Waits up to 300 ms for the count to pass seen, so only frames arriving within that
        // window are judged.
        std::unique_lock<std::mutex> guard(m_framesLock);
        m_framesChanged.wait_for(guard, std::chrono::milliseconds(300), [&] { return m_frames.size() > seen; });
        EXPECT_EQ(m_frames.size(), seen);
    }

    KeychainFixture m_keychain;
    vxtest::ProfileFolder m_folder;
    // The agent owner is set to this process's uid and the real uid to 0 for the whole test.
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting m_realUid{vxplatform::SETTING_REAL_UID, "0"};
    // M1 is what %MACHINEID% becomes in the subject test.
    vxtest::ScopedSetting m_machineId{vxplatform::SETTING_MACHINE_ID, "M1"};
    std::unique_ptr<vxtest::ScopedSetting> m_portSetting;
    CInstanceSmartPtr<CExecutionContext> m_context;
    std::mutex m_framesLock;
    std::condition_variable m_framesChanged;
    std::vector<vxstandin::PeerFrame> m_frames;
    // Declared after m_frames and its lock, so it is destroyed before them; its thread uses both.
    vxstandin::AgentPeer m_peer;
    // Declared before m_agent and m_scep, which refer to it, so it outlives them.
    EnrollmentClient m_client;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<SCEPIfc> m_scep;
    CInstanceSmartPtr<PreferenceMgr> m_preferences;
};

}  // namespace

// What openssl asn1parse prints of a DER subject name.
std::string Asn1Parse(const vxstandin::ByteVec& der, const KeychainFixture& fixture)
{
    // Writes the DER to the fixture's scratch folder and runs openssl on it. A failed run is
    // recorded together with its output, and whatever was printed is still returned.
    const std::string path = fixture.Scratch("subject.der");
    vxtest::WriteBytes(path, vxtest::Bytes(der.begin(), der.end()));
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("asn1parse -inform DER -in '" + path + "'", output)) << output;
    return output;
}

// The "OBJECT :name" and "STRING :value" pairs of an asn1parse listing, as "name=value".
std::vector<std::string> SubjectPairs(const std::string& listing)
{
    // Splits each line at its last colon. An OBJECT line sets the current name; a later STRING
    // line pairs with it, and STRING lines before any OBJECT are skipped. "OBJECT :commonName"
    // followed by "UTF8STRING :alice" gives "commonName=alice".
    std::vector<std::string> pairs;
    std::istringstream in(listing);
    std::string object;
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.rfind(':');
        if (colon == std::string::npos) continue;
        if (line.find("OBJECT") != std::string::npos) object = line.substr(colon + 1);
        else if (line.find("STRING") != std::string::npos && !object.empty())
            pairs.push_back(object + "=" + line.substr(colon + 1));
    }
    return pairs;
}

TEST_F(SCEPIfcTest, AnswersWithTheSubjectAtOnceWhenNothingIsMissing)
{
    struct Case
    {
        const char* name;
        std::string templates;
        std::vector<std::string> subject;
    };
    // In the second case only the first %USER% is replaced, leaving "alice%USER%". The third mixes
    // a fixed organization with a prefixed user.
    const Case cases[] = {
        {"user and machine", "<Name_CN>%USER%</Name_CN><Department_OU>%MACHINEID%</Department_OU>",
         {"commonName=alice", "organizationalUnitName=M1"}},
        {"first occurrence only", "<Name_CN>%USER%%USER%</Name_CN>", {"commonName=alice%USER%"}},
        {"fixed values", "<Company_O>Acme</Company_O><Name_CN>x-%USER%</Name_CN>",
         {"organizationName=Acme", "commonName=x-alice"}},
    };
    // Frames accumulate across cases on one link, so each case's answer is one frame further on.
    std::size_t frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reloads the profile with alice as default user, so nothing is missing and no
        // prompt is needed.
        LoadProfile("<CertificateSCEP>" + c.templates + "</CertificateSCEP>", "alice");
        auto request = EnrollmentDataRequest();
        ASSERT_EQ(m_scep->ProcessIpcMessage(request.get()), 0);
        const Answer answer = AnswerNumber(++frames);
        // The answer repeats the request's kind, carries status 0, and sends the subject as DER,
        // which is checked pair by pair in order.
        EXPECT_EQ(answer.kind, SCEP_TLV_TYPE_CERT_INFO_REQUEST);
        EXPECT_TRUE(answer.hasStatus);
        EXPECT_EQ(answer.status, 0);
        // No challenge prompt is configured, so the challenge is empty.
        EXPECT_EQ(answer.challenge, "");
        EXPECT_EQ(SubjectPairs(Asn1Parse(answer.subject, m_keychain)), c.subject);
    }
    // Nothing was missing in any case, so no prompt was shown at all.
    EXPECT_TRUE(m_client.prompts.empty());
}

TEST_F(SCEPIfcTest, AMissingUserIsAskedForOnceAndAnEmptyAnswerFails)
{
    // No default user file is written, so %USER% cannot be filled from settings and must be asked
    // for.
    LoadProfile("<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP>", "");
    auto request = EnrollmentDataRequest();
    ASSERT_EQ(m_scep->ProcessIpcMessage(request.get()), 0);
    ASSERT_EQ(m_client.prompts.size(), 1u);
    // The client stays in enrolling mode while the prompt waits for an answer.
    EXPECT_TRUE(m_client.isOperatingMode(OM_SCEP_ENROLLING));
    ConnectPromptInfo prompt = m_client.prompts[0];
    EXPECT_EQ(prompt.getConnectPromptType(), ConnectPrompt_Credentials);
    EXPECT_EQ(prompt.getSubmitButtonName(), "Enroll");
    ASSERT_EQ(prompt.countPromptEntry(), 1u);
    const PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->getPromptLabel(), "Username:");
    EXPECT_EQ(user->getPromptType(), Prompt_Input);
    // No answer goes out while the prompt is pending.
    ExpectNoFurtherFrame(0);

    // The username is still empty, so the answer carries the insufficient-data status and no
    // subject, and no new prompt follows.
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(prompt), 0);  // left empty
    const Answer answer = AnswerNumber(1);
    EXPECT_EQ(answer.status, SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
    EXPECT_TRUE(answer.subject.empty());
    EXPECT_EQ(m_client.prompts.size(), 1u);

    // A name given in the prompt completes the next request's subject the same way.
    auto again = EnrollmentDataRequest();
    ASSERT_EQ(m_scep->ProcessIpcMessage(again.get()), 0);
    // The empty answer left no user behind, so the second request prompts again.
    ASSERT_EQ(m_client.prompts.size(), 2u);
    ConnectPromptInfo second = m_client.prompts[1];
    // The value is set on this copy; ProcessSCEPInfoFromPrompt reads it from the prompt passed in.
    ASSERT_TRUE(second.getPromptEntry(PromptEntry::Username)->setValue("bob"));
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(second), 0);
    const Answer named = AnswerNumber(2);
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(SubjectPairs(Asn1Parse(named.subject, m_keychain)), std::vector<std::string>{"commonName=bob"});
}

TEST_F(SCEPIfcTest, TheChallengePasswordIsAskedForAndSent)
{
    // PromptForChallengePW asks for the password even though alice is known, so the prompt holds
    // only the challenge entry.
    LoadProfile("<CAURL PromptForChallengePW=\"true\">http://ca.gw.test/scep</CAURL>"
                "<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP>",
                "alice");
    auto request = EnrollmentDataRequest();
    ASSERT_EQ(m_scep->ProcessIpcMessage(request.get()), 0);
    ASSERT_EQ(m_client.prompts.size(), 1u);
    ConnectPromptInfo prompt = m_client.prompts[0];
    ASSERT_EQ(prompt.countPromptEntry(), 1u);
    PromptEntry* challenge = prompt.getPromptEntry(SCEPIfc::ChallengePWTag);
    ASSERT_NE(challenge, nullptr);
    EXPECT_EQ(challenge->getPromptLabel(), "CA Password:");
    EXPECT_EQ(challenge->getPromptType(), Prompt_Password);
    EXPECT_EQ(prompt.getMessage(), "Please enter the required data for enrollment.  If CA Password prompt is present "
                                   "enter the Challenge Password required by the CA.");
    ASSERT_TRUE(challenge->setValue("open sesame"));
    ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(prompt), 0);
    const Answer answer = AnswerNumber(1);
    EXPECT_EQ(answer.status, 0);
    // The answer carries exactly what was typed, with status 0.
    EXPECT_EQ(answer.challenge, "open sesame");
}

TEST_F(SCEPIfcTest, RequestsThatCannotBeAnsweredProperlyGetTheErrorStatus)
{
    struct Case
    {
        const char* name;
        std::string enrollment;  // empty: a profile without enrollment settings
        long status;
    };
    const Case cases[] = {
        {"no enrollment settings", "", SCEPIFC_ERROR_BAD_IPC_MESSAGE},
        {"no subject template", "<CertificateSCEP><KeySize>2048</KeySize></CertificateSCEP>",
         SCEPIFC_ERROR_BAD_IPC_MESSAGE},
    };
    std::size_t frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // LoadProfile always wraps its text in CertificateEnrollment, so a profile without that
        // element is written and loaded by hand here.
        if (c.enrollment.empty()) {
            m_preferences.reset();
            m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"), ""));
            PreferenceMgr* made = nullptr;
            ASSERT_EQ(PreferenceMgr::createSingletonInstance(made, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}),
                      0);
            m_preferences.reset(made);
            ASSERT_EQ(made->loadPreferences("", "main.xml", true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
        } else {
            LoadProfile(c.enrollment, "alice");
        }
        auto request = EnrollmentDataRequest();
        ASSERT_EQ(m_scep->ProcessIpcMessage(request.get()), 0);
        EXPECT_EQ(AnswerNumber(++frames).status, c.status);
    }
    // An information request of an unknown kind.
    auto unknownKind = AgentRequest(SCEP_TLV_TYPE_CERT_INFO_REQUEST, [](SCEPTlv& request) {
        EXPECT_EQ(request.SetInfoRequestType(static_cast<SCEP_INFO_REQUEST_TYPE>(9)), 0);
    });
    ASSERT_EQ(m_scep->ProcessIpcMessage(unknownKind.get()), 0);
    EXPECT_EQ(AnswerNumber(++frames).status, SCEPIFC_ERROR_BAD_IPC_MESSAGE);
}

TEST_F(SCEPIfcTest, ExpiryQueriesAreAnsweredInDaysAndDeletionsNever)
{
    // Valid from a day ago until 40 days plus 3600 more. The answer below is 40, so the extra part
    // of a day does not raise it to 41.
    const auto identity = MakeIdentity(m_keychain, "enrolled", "ecP-256", -DAY, 40 * DAY + 3600, IdentityHome::Keychain);
    // Builds an info request of kind 2 that names a certificate by thumbprint only.
    const auto query = [](const std::string& thumbprint) {
        return AgentRequest(SCEP_TLV_TYPE_CERT_INFO_REQUEST, [&](SCEPTlv& request) {
            EXPECT_EQ(request.SetInfoRequestType(static_cast<SCEP_INFO_REQUEST_TYPE>(2)), 0);
            EXPECT_EQ(request.SetCertThumbprint(thumbprint), 0);
        });
    };
    auto known = query(identity.thumbprint);
    ASSERT_EQ(m_scep->ProcessIpcMessage(known.get()), 0);
    Answer answer = AnswerNumber(1);
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.hasExpiry);
    EXPECT_EQ(answer.expiry, 40);

    // Forty B characters name no certificate in the keychain, so the status is bad-message and no
    // expiry attribute is sent.
    auto unknown = query(std::string(40, 'B'));
    ASSERT_EQ(m_scep->ProcessIpcMessage(unknown.get()), 0);
    answer = AnswerNumber(2);
    EXPECT_EQ(answer.status, SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    EXPECT_FALSE(answer.hasExpiry);

    auto deletion = AgentRequest(SCEP_TLV_TYPE_DELETE_CERT,
                                 [&](SCEPTlv& request) { EXPECT_EQ(request.SetCertThumbprint(identity.thumbprint), 0); });
    // A deletion returns 0 and sends no answer; the frame count still being 2 at the end shows
    // this.
    EXPECT_EQ(m_scep->ProcessIpcMessage(deletion.get()), 0);
    // Looking the thumbprint up again finds no client certificate, so the deletion took effect.
    CertObj gone(identity.thumbprint, CERTTYPE_CLIENT, false);
    EXPECT_EQ(gone.getClientCertificate(), nullptr);
    // Kind 4 is not the API's: logged and ignored.
    vxtest::ScopedLogCapture capture;
    auto kindFour = AgentRequest(static_cast<SCEP_TLV_TYPE>(4), [](SCEPTlv&) {});
    EXPECT_EQ(m_scep->ProcessIpcMessage(kindFour.get()), 0);
    EXPECT_TRUE(capture.Contains("Unknown SCEPTlv message type: 4"));
    ExpectNoFurtherFrame(2);
}

// A PKCS#12 of a fresh identity under password, as the agent sends an enrolled certificate.
vxtest::Bytes EnrolledPkcs12(const KeychainFixture& fixture, const std::string& name, const std::string& password,
                             std::string& thumbprint)
{
    // Placed in the PEM folder and valid from a day ago for 30 days. Its thumbprint is handed back
    // so the test can match the imported certificate.
    const auto identity = MakeIdentity(fixture, name, "rsa2048", -DAY, 30 * DAY, IdentityHome::PemFolder);
    std::filesystem::remove_all(fixture.Home() + "/.tovik");
    thumbprint = identity.thumbprint;
    const std::string path = fixture.Scratch(name + "-enrolled.p12");
    std::string output;
    // The PKCS#12 is sealed with the case's password. The importer must try the same password for
    // the import to succeed.
    EXPECT_TRUE(vxtest::RunOpenssl("pkcs12 -export -in '" + identity.certPath + "' -inkey '" + identity.keyPath +
                                       "' -passout pass:" + password + " -out '" + path + "'",
                                   output))
        << output;
    return vxtest::ReadBytes(path);
}

CIpcMessagePtr ImportRequest(const vxtest::Bytes& pkcs12)
{
    // Carries the PKCS#12 bytes and access control 0; no password attribute is set, so the
    // importer supplies its own.
    return AgentRequest(SCEP_TLV_TYPE_IMPORT_CERT, [&](SCEPTlv& request) {
        EXPECT_EQ(request.SetP12Data(pkcs12), 0);
        EXPECT_EQ(request.SetCertAccessControl(0), 0);
    });
}

TEST_F(SCEPIfcTest, ImportsTheEnrolledCertificateWithTheSettingsPassword)
{
    // The container's password is held protected under a session key, which a link without a
    // key exchange lacks.
    CInstanceSmartPtr<CSingletonObfuscationMgr> keys(CSingletonObfuscationMgr::acquireInstance());
    ASSERT_TRUE(keys);
    unsigned int keyRef = 0;
    // One symmetric key is generated before the cases, and keys holds the manager for the whole
    // test.
    ASSERT_EQ(keys->GenerateSymmetricKey(keyRef), 0);
    struct Case
    {
        const char* name;
        const char* setting;  // null: the default
        std::string containerPassword;
        std::string importStore;  // empty: the default
        long status;
        const char* notice;
    };
    // The first case relies on the default password and the second on SETTING_SCEP_PKCS12_PASSWORD
    // matching the container. The third asks for a Machine import store, which fails the import.
    const Case cases[] = {
        {"default password", nullptr, DEFAULT_SCEP_PKCS12_PASSWORD, "", 0,
         "Certificate Enrollment - Certificate successfully imported."},
        {"configured password", "agents-own", "agents-own", "", 0,
         "Certificate Enrollment - Certificate successfully imported."},
        {"store refused", nullptr, DEFAULT_SCEP_PKCS12_PASSWORD, "Machine", SCEPIFC_ERROR_IMPORT_FAILED,
         "Certificate Enrollment - Certificate import has failed."},
    };
    std::size_t frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string importStore =
            c.importStore.empty() ? "" : "<CertificateImportStore>" + c.importStore + "</CertificateImportStore>";
        LoadProfile("<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP>", "alice", importStore);
        auto enrollmentData = EnrollmentDataRequest();
        ASSERT_EQ(m_scep->ProcessIpcMessage(enrollmentData.get()), 0);  // reads the profile's import store
        // That request's answer takes one frame, so each case uses two.
        ++frames;
        std::unique_ptr<vxtest::ScopedSetting> setting;
        if (c.setting != nullptr)
            setting = std::make_unique<vxtest::ScopedSetting>(SETTING_SCEP_PKCS12_PASSWORD, c.setting);
        std::string thumbprint;
        // Names run e1, e3 and e5, because frames is 1, 3 and 5 here in the three cases; this
        // keeps each identity distinct.
        const auto pkcs12 = EnrolledPkcs12(m_keychain, std::string("e") + std::to_string(frames), c.containerPassword,
                                           thumbprint);
        // Cleared so a failed import can be told apart from an earlier case's certificate.
        m_client.enrolled.reset();
        auto request = ImportRequest(pkcs12);
        ASSERT_EQ(m_scep->ProcessIpcMessage(request.get()), 0);
        const Answer answer = AnswerNumber(++frames);
        EXPECT_EQ(answer.kind, SCEP_TLV_TYPE_IMPORT_CERT);
        EXPECT_EQ(answer.status, c.status);
        const auto notices = m_client.Notices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back().text, c.notice);
        // On success, the client receives the certificate just imported, found by thumbprint, in
        // the CERT_STORE_MAC store; on failure it receives none.
        if (c.status == 0) {
            ASSERT_NE(m_client.enrolled, nullptr);
            EXPECT_EQ(m_client.enrolled->getCertThumbprint(), thumbprint);
            EXPECT_EQ(m_client.enrolled->GetStoreType(), CERT_STORE_MAC);
        } else {
            EXPECT_EQ(m_client.enrolled, nullptr);
        }
    }
}

TEST_F(SCEPIfcTest, ABadStorePasswordIsAskedForAgainUntilItFits)
{
    std::vector<std::string> tried;
    // Replaces the import with a hook that records each store password it is given and succeeds
    // only for "right".
    SCEPIfc::SetImportForTest([&](const std::string& storePassword) {
        tried.push_back(storePassword);
        return storePassword == "right" ? 0L : CERTSTORE_ERROR_BAD_PASSWORD;
    });
    // Two bytes are enough, because the hook never looks at the container.
    auto request = ImportRequest({0x30, 0x00});
    ASSERT_EQ(m_scep->ProcessIpcMessage(request.get()), 0);
    // The first try used an empty store password, failed and produced the first prompt. "wrong"
    // fails and prompts again; "right" succeeds.
    for (const char* answer : {"wrong", "right"}) {
        SCOPED_TRACE(answer);
        ASSERT_FALSE(m_client.prompts.empty());
        ConnectPromptInfo prompt = m_client.prompts.back();
        ASSERT_EQ(prompt.countPromptEntry(), 1u);
        PromptEntry* entry = prompt.getPromptEntry(SCEPIfc::CertStorePWTag);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getPromptLabel(), "Store Password:");
        EXPECT_EQ(entry->getPromptType(), Prompt_Password);
        EXPECT_EQ(prompt.getMessage(), "Please enter your Certificate store password.");
        ASSERT_TRUE(entry->setValue(answer));
        ASSERT_EQ(m_scep->ProcessSCEPInfoFromPrompt(prompt), 0);
    }
    // Cleared so later tests use the real import.
    SCEPIfc::SetImportForTest({});
    EXPECT_EQ(tried, (std::vector<std::string>{"", "wrong", "right"}));
    // One prompt per failed try, and only the successful try is answered, with a single frame.
    EXPECT_EQ(m_client.prompts.size(), 2u);
    const Answer answer = AnswerNumber(1);
    EXPECT_EQ(answer.kind, SCEP_TLV_TYPE_IMPORT_CERT);
    EXPECT_EQ(answer.status, 0);
    ExpectNoFurtherFrame(1);
}

TEST_F(SCEPIfcTest, ProgressBecomesNoticesAndEndsTheEnrollmentMode)
{
    struct Case
    {
        std::uint16_t id;
        long result;
        const char* notice;  // null: none
        bool modeCleared;
        int disconnects;
    };
    // Id 4 ends the mode without a notice, and id 6 disconnects once while keeping the mode. Id 77
    // is unknown and also ends the mode.
    const Case cases[] = {
        {1, 0, "Certificate Enrollment - Initiating, Please Wait.", false, 0},
        {2, 0, "Certificate Enrollment - Request forwarded.", false, 0},
        {3, 0,
         "Certificate Enrollment - Certificate Authority auto-approval required. Request failed, contact administrator.",
         true, 0},
        {4, 0, nullptr, true, 0},
        {5, 0, "Certificate Enrollment failed.", true, 0},
        {6, 0, nullptr, false, 1},
        {77, SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS, nullptr, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Set before each case because several messages clear it.
        m_client.setOperatingMode(OM_SCEP_ENROLLING);
        const std::size_t noticesBefore = m_client.Notices().size();
        const int disconnectsBefore = m_client.disconnects;
        auto request = AgentRequest(SCEP_TLV_TYPE_DISPLAY_STATUS, [&](SCEPTlv& message) {
            EXPECT_EQ(message.SetNotificationID(static_cast<SCEP_NOTIFICATION_TYPE>(c.id)), 0);
        });
        // Only id 77 is rejected, with SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS; ids 1 to 6 return 0.
        EXPECT_EQ(m_scep->ProcessIpcMessage(request.get()), c.result);
        const auto notices = m_client.Notices();
        if (c.notice != nullptr) {
            ASSERT_EQ(notices.size(), noticesBefore + 1);
            EXPECT_EQ(notices.back().text, c.notice);
            EXPECT_EQ(notices.back().type, MSGTYPE_INFO);
        } else {
            EXPECT_EQ(notices.size(), noticesBefore);
        }
        EXPECT_EQ(m_client.isOperatingMode(OM_SCEP_ENROLLING), !c.modeCleared);
        EXPECT_EQ(m_client.disconnects - disconnectsBefore, c.disconnects);
    }
    // Status 0 maps to id 4, the quiet end above. Polling not supported maps to 3, and an
    // unexpected error maps to 5.
    EXPECT_EQ(SCEPIfc::mapStatusToNotificationID(0), 4);
    EXPECT_EQ(SCEPIfc::mapStatusToNotificationID(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED), 3);
    EXPECT_EQ(SCEPIfc::mapStatusToNotificationID(CERTSCEPENROLLER_ERROR_UNEXPECTED), 5);
    // Display statuses are never answered on the link.
    ExpectNoFurtherFrame(0);
}

TEST_F(SCEPIfcTest, TheLegacyRequestNamesTheHostAndForeignFramesAreRefused)
{
    // The legacy request goes out as frame 31, with the URL in attribute 2 followed by a zero
    // byte.
    ASSERT_EQ(m_scep->InformAgentLegacyRequest("https://gw.test/enroll"), 0);
    const vxstandin::PeerFrame frame = FrameNumber(1);
    EXPECT_EQ(frame.id, 31);
    const vxstandin::ByteVec* host = frame.Find(2);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(host->begin(), std::find(host->begin(), host->end(), 0)), "https://gw.test/enroll");

    // A null message is rejected with the bad-message status.
    EXPECT_EQ(m_scep->ProcessIpcMessage(nullptr), SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    long rc = 0;
    // A well-formed message with a non-SCEP id is rejected in the same way.
    NotifyAgentTlv other(rc, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(other.getIpcMessage(raw), 0);
    CIpcMessagePtr foreign(raw);
    EXPECT_EQ(m_scep->ProcessIpcMessage(foreign.get()), SCEPIFC_ERROR_BAD_IPC_MESSAGE);
    ConnectPromptInfo prompt("");
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    // The error comes back even though the prompt has the credentials type the enrollment prompts
    // use.
    EXPECT_EQ(m_scep->ProcessSCEPInfoFromPrompt(prompt), SCEPIFC_ERROR_NULL_POINTER);  // nothing pending
}
