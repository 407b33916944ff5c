// ConnectMgrCertFixture: a connection manager for the certificate tests: a keychain whose user
// domain trusts the stand-in root, a profile with the given host entries and client settings, a
// preference manager, a recording client core and an unattached agent link; client identities made
// in any of the four stores. Header-only; part of tests/support.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "CertTestUtil.h"
#include "ClientIdentities.h"
#include "ConnectMgr/ConnectMgr.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "RecordingClientIfc.h"
#include "TestSupport.h"

namespace vxtest {

// The four stores a client identity can live in here, with their store kinds.
enum class CertHome
{
    UserKeychain,      // 0x4
    UserPemFolder,     // 0x400
    SystemKeychain,    // 0x2000
    MachinePemFolder,  // 0x800
};

// The recording core, with the certificate questions' import offer kept as well.
class CertQuestionClientIfc : public RecordingClientIfc
{
public:
    using RecordingClientIfc::RecordingClientIfc;
    void setCertWarning(const std::string& server, const std::list<std::string>& reasons, bool importAllowed) override
    {
        importOffers.push_back(importAllowed);
        warningReasons.push_back(reasons);
        RecordingClientIfc::setCertWarning(server, reasons, importAllowed);
    }
    std::vector<bool> importOffers;
    std::vector<std::list<std::string>> warningReasons;
};

class ConnectMgrCertFixture
{
public:
    // hostEntries: HostEntryText(...) lines; by default one entry "GW" for gw.test.
    explicit ConnectMgrCertFixture(const std::string& clientSettings = "", const std::string& policy = "",
                                   const std::string& hostEntries = HostEntryText("GW", "gw.test"))
        : m_environment(clientSettings, policy, hostEntries)
    {
        RecordingClientIfc::Answers answers;
        answers.usingEventModel = false;
        client.SetAnswers(answers);
        m_agent = std::make_unique<AgentIfc>(&client);
        manager = std::make_unique<ConnectMgr>(client, *m_agent);
    }

    ~ConnectMgrCertFixture()
    {
        manager.reset();
        m_agent.reset();
    }

    ConnectIfcData& record() { return manager->getConnectIfcDataForTest(); }
    const KeychainFixture& keychain() const { return m_environment.Keychain(); }
    PreferenceMgr* preferences() { return m_environment.Preferences(); }

    // Answers the next questions of the manager (without the event model the answer must be there
    // before the question).
    void Answer(bool accept, bool import = false)
    {
        RecordingClientIfc::Answers answers;
        answers.usingEventModel = false;
        answers.userResponseSet = true;
        answers.userResponse = accept;
        answers.certImport = import;
        client.SetAnswers(answers);
    }

    // An identity (subject /CN=name) valid from now+fromSeconds to now+toSeconds in home.
    ClientIdentity Make(const std::string& name, const std::string& keyKind, long long fromSeconds, long long toSeconds,
                        CertHome home)
    {
        const KeychainFixture& keys = keychain();
        if (home == CertHome::UserKeychain)
            return MakeIdentity(keys, name, keyKind, fromSeconds, toSeconds, IdentityHome::Keychain);
        ClientIdentity identity = MakeIdentity(keys, name, keyKind, fromSeconds, toSeconds, IdentityHome::PemFolder);
        if (home == CertHome::UserPemFolder) return identity;
        const std::string userFolder = keys.Home() + "/.tovik/certificates/client/";
        std::filesystem::remove(userFolder + name + ".pem");
        std::filesystem::remove(userFolder + "private/" + name + ".key");
        if (home == CertHome::MachinePemFolder) {
            PlaceInPemFolder(identity, keys.MachineRoot());
            return identity;
        }
        auto system = keys.Open(vxplatform::KeychainDomain::System);
        std::vector<vxplatform::KeychainIdentityPtr> imported;
        EXPECT_TRUE(system &&
                    system->ImportPkcs12(Pkcs12FromPemFiles(identity.certPath, identity.keyPath, "", "secret"),
                                         "secret", imported) == vxplatform::KEYCHAIN_OK)
            << name;
        return identity;
    }

    CertQuestionClientIfc client{OM_COMMAND_LINE};
    std::unique_ptr<ConnectMgr> manager;

private:
    GatewayEnvironment m_environment;
    std::unique_ptr<AgentIfc> m_agent;
};

}  // namespace vxtest
