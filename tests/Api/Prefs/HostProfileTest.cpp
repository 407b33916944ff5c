// Tests of HostProfile: element values and their checks, key-exchange groups, the typed
// setters, copies, the entry built from another host-data implementation, and the description.
// Mirrors vpn/Api/Prefs/HostProfile.cpp.
// ctest label: prefs
#include "Prefs/HostProfile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Probes groups 0 through 9 one at a time and collects each one the entry reports as set, so a
// flag outside 0..9 would not appear in the result.
std::set<unsigned int> groupsOf(const HostProfile& entry)
{
    std::set<unsigned int> groups;
    for (unsigned int group = 0; group <= 9; ++group)
        if (entry.getAdditionalKeyExchange(group)) groups.insert(group);
    return groups;
}

// Mimics a parser delivering one element. setActiveElementValue applies to whichever element is
// active, so the element must be made active first.
void deliver(HostProfile& entry, const std::string& element, const std::string& value)
{
    entry.setActiveElement(element);
    entry.setActiveElementValue(value);
}

}  // namespace

// Built with true, so the description ends HostinProfile=1. CertPolicy=Auto and ProtocolType=SSL
// are the untouched defaults.
TEST(HostProfile, AnEntryWithOnlyANameUsesItAsAddressButDescribesTheStoredAddress)
{
    HostProfile entry(true);
    deliver(entry, "HostName", "Main");
    EXPECT_EQ(entry.getHostAddress(), "Main");
    // The address getter falls back to the name, but hasHostAddress and the Host= line both
    // reflect only the stored address, which is still empty.
    EXPECT_FALSE(entry.hasHostAddress());
    EXPECT_EQ(entry.GetDescription(),
              "Name=Main\nHost=\nCertPolicy=Auto\nCertHash=\nStandardAuthOnly=0\nAdditionalKeyExchange=\n"
              "IKEAuthMode=\nIKEIdentity=\nProtocolType=SSL\nHostinProfile=1\n");

    deliver(entry, "HostAddress", "gw.test");
    // Groups are given as 5,2 but described as 2,5, so the description follows group number, not
    // input order.
    deliver(entry, "AdditionalKeyExchange", "5,2");
    // StandardAuthOnly turns from 0 to 1 in the description below. The typed-setter test shows the
    // auth-method setter also sets that flag.
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_IKE_ECDSA);
    entry.setCertAuthHash("AB12");
    entry.setHostInProfile(false);
    EXPECT_EQ(entry.GetDescription(),
              "Name=Main\nHost=gw.test\nCertPolicy=Auto\nCertHash=AB12\nStandardAuthOnly=1\n"
              "AdditionalKeyExchange=2,5\nIKEAuthMode=IKE-ECDSA\nIKEIdentity=\nProtocolType=SSL\nHostinProfile=0\n");
}

// Invalid policy and protocol texts fall back with an error log; valid ones are kept, and the
// comparison is case-sensitive.
TEST(HostProfile, CertificatePolicyAndProtocolFallBackOnUnknownTexts)
{
    // Each case holds the element, the delivered text, the text expected back, and whether the
    // fallback log should appear.
    struct Case
    {
        const char* element;
        const char* value;
        const char* stored;
        bool logged;
    };
    const Case cases[] = {
        {"CertificatePolicy", "Manual", "Manual", false}, {"CertificatePolicy", "None", "None", false},
        {"CertificatePolicy", "auto", "Auto", true},      {"CertificatePolicy", "Manual ", "Auto", true},
        {"PrimaryProtocol", "IPsec", "IPsec", false},     {"PrimaryProtocol", "ipsec", "SSL", true},
        {"PrimaryProtocol", "TLS", "SSL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.value);
        // A fresh capture per case keeps one case's log from satisfying the next case's check.
        vxtest::ScopedLogCapture log;
        HostProfile entry(true);
        // The protocol defaults to SSL, so it is preset to IPsec. Otherwise a fallback to SSL
        // could not be told apart from no change at all.
        if (std::string(c.element) == "PrimaryProtocol") deliver(entry, "PrimaryProtocol", "IPsec");
        deliver(entry, c.element, c.value);
        const std::string stored =
            std::string(c.element) == "PrimaryProtocol" ? entry.getPrimaryProtocol() : entry.getCertificatePolicy();
        EXPECT_EQ(stored, c.stored);
        // Both elements share this log fragment. A valid text must log nothing.
        EXPECT_EQ(log.Contains("specified in profile. Defaulting to"), c.logged);
    }
}

TEST(HostProfile, KeyExchangeGroupsReadTheFirstSevenItemsOnly)
{
    struct Case
    {
        const char* value;
        std::set<unsigned int> groups;
    };
    // Across these cases only values 1 to 7 end up set; 0, 8, 9 and 10 are dropped even among the
    // first seven items. Spaces around a number and a leading plus are tolerated.
    const Case cases[] = {
        {" 2 , x , 9 , 5 ", {2, 5}},
        {"1,2,3,4,5,6,7,8,9,10", {1, 2, 3, 4, 5, 6, 7}},
        {"10,9,8,7,6,5,4,3,2,1", {4, 5, 6, 7}},      // 3, 2 and 1 are items eight to ten
        {",,,,,,,1", {}},                            // empty items count as items
        {"6abc,+3,-4,0", {3, 6}},                    // the number at an item's start counts
        {"4294967297,2147483648,1", {1}},            // numbers past 32 bits are skipped
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh entry per case, because delivered groups accumulate, as the block below shows.
        HostProfile entry(true);
        deliver(entry, "AdditionalKeyExchange", c.value);
        EXPECT_EQ(groupsOf(entry), c.groups);
    }

    HostProfile entry(true);
    deliver(entry, "AdditionalKeyExchange", "3");
    // The second delivery adds 4 without clearing 3, so repeated elements merge rather than
    // replace.
    deliver(entry, "AdditionalKeyExchange", "4");  // flags are only ever set here
    EXPECT_EQ(groupsOf(entry), (std::set<unsigned int>{3, 4}));
    // The setter refuses 8 and 0 just as the parser does. Clearing 4 works, which leaves {3}.
    entry.setAdditionalKeyExchange(8, true);
    entry.setAdditionalKeyExchange(0, true);
    entry.setAdditionalKeyExchange(4, false);
    EXPECT_EQ(groupsOf(entry), (std::set<unsigned int>{3}));
}

TEST(HostProfile, TypedSettersMapTheirValuesAndLogTheRest)
{
    vxtest::ScopedLogCapture log;
    HostProfile entry(true);
    // EAP-MD5 maps to its text and turns standard auth on. USER_AUTH_METHOD_OTHER maps to the
    // empty text and turns it off.
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_EAP_MD5);
    EXPECT_EQ(entry.getAuthMethodDuringIKENegotiation(), "EAP-MD5");
    EXPECT_TRUE(entry.getStandardAuthOnly());
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_OTHER);
    EXPECT_EQ(entry.getAuthMethodDuringIKENegotiation(), "");
    EXPECT_FALSE(entry.getStandardAuthOnly());
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_EAP_GTC);
    // An unmapped value keeps the previous text and logs its number. Contrast this with the
    // certificate policy below, which resets to Auto instead.
    entry.setAuthMethodDuringIKENegotiation(static_cast<USER_AUTH_METHOD>(2));
    EXPECT_EQ(entry.getAuthMethodDuringIKENegotiation(), "EAP-GTC");  // unchanged
    EXPECT_TRUE(log.Contains("Unexpected auth method: 2."));

    entry.setCertificatePolicy(CertAuthMode_Manual);
    EXPECT_EQ(entry.getCertificatePolicy(), "Manual");
    // Mode 7 is not a CertAuthMode the setter maps, so it falls back to Auto and logs.
    entry.setCertificatePolicy(static_cast<CertAuthMode>(7));
    EXPECT_EQ(entry.getCertificatePolicy(), "Auto");
    EXPECT_TRUE(log.Contains("Invalid cert auth mode: 7. Defaulting to Automatic."));
    entry.setPrimaryProtocol(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(entry.getPrimaryProtocol(), "IPsec");
    // The log shows PROTOCOL_TYPE_UNKNOWN as 0 and the stored protocol falls back to SSL.
    entry.setPrimaryProtocol(PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ(entry.getPrimaryProtocol(), "SSL");
    EXPECT_TRUE(log.Contains("Invalid ConnectProtocolType: 0. Defaulting to SSL."));
}

// Only the CA URL takes attributes; an element the entry does not know stays active.
TEST(HostProfile, AttributesCountOnTheCAURLOnly)
{
    HostProfile entry(true);
    entry.setActiveElement("UserGroup");
    // UserGroup takes no attributes, so this thumbprint must not show up in getCAThumbprint below.
    entry.setAttribute("Thumbprint", "ignored");
    entry.setActiveElement("CAURL");
    entry.setAttribute("Thumbprint", "11:22");
    entry.setAttribute("PromptForChallengePW", "true");
    entry.setAttribute("Other", "x");
    // Delivering the value also clears the active element, as the check on getActiveElement shows.
    entry.setActiveElementValue("http://ca.gw.test/cgi-bin");
    EXPECT_EQ(entry.getCAThumbprint(), "11:22");
    EXPECT_TRUE(entry.getPromptForChallengePW());
    EXPECT_EQ(entry.getCAURL(), "http://ca.gw.test/cgi-bin");
    EXPECT_EQ(entry.getActiveElement(), "");

    // An element the entry does not know keeps its name active after its value arrives.
    entry.setActiveElement("SomethingElse");
    entry.setActiveElementValue("v");
    EXPECT_EQ(entry.getActiveElement(), "SomethingElse");
    for (const char* flag : {"ConnectOnDemand", "ActivateOnImport", "StandardAuthenticationOnly"}) {
        deliver(entry, flag, "True");  // only "true" is true
    }
    EXPECT_FALSE(entry.isConnectOnDemandEnabled());
    EXPECT_FALSE(entry.isActiveOnImportEnabled());
    EXPECT_FALSE(entry.getStandardAuthOnly());
}

TEST(HostProfile, CopiesAreDeepAndIndependent)
{
    // The source fills the name, the group and one item in each of six lists, and leaves CAURL
    // active, so copies can be checked for every kind of state.
    HostProfile source(true);
    deliver(source, "HostName", "Main");
    deliver(source, "UserGroup", "staff");
    for (const char* list : {"BackupServerList", "LoadBalancingServerList", "CertificatePinList",
                             "AlwaysConnectDomainList", "NeverConnectDomainList", "ConnectIfNeededDomainList"})
        deliver(source, list, std::string(list) + "-1");
    source.setActiveElement("CAURL");

    HostProfile copy(source);
    // Built with false, so reading isHostInProfile as true proves the assignment overwrote that
    // field.
    HostProfile assigned(false);
    assigned = source;
    const HostProfile& same = assigned;
    // Assigning through a reference to itself must leave everything in place; the loop below
    // checks this on assigned.
    assigned = same;  // self-assignment changes nothing
    // The source changes after both copies exist. A single-item list in each copy shows the lists
    // are not shared.
    deliver(source, "BackupServerList", "later");
    for (const HostProfile* entry : {&copy, &assigned}) {
        EXPECT_EQ(entry->getUserGroup(), "staff");
        EXPECT_EQ(entry->getActiveElement(), "CAURL");
        EXPECT_TRUE(entry->isHostInProfile());
        EXPECT_EQ(entry->getBackupServerList(), std::list<std::string>{"BackupServerList-1"});
        EXPECT_EQ(entry->getLoadBalancingServerList(), std::list<std::string>{"LoadBalancingServerList-1"});
        EXPECT_EQ(entry->getCertificatePinList(), std::list<std::string>{"CertificatePinList-1"});
        EXPECT_EQ(entry->getNeverConnectDomainList(), std::list<std::string>{"NeverConnectDomainList-1"});
    }
}

namespace {

// Another implementation of the interface, with a name and no address.
class FixedHostData : public IHostData
{
public:
    void setHostName(const std::string&) override {}
    std::string getHostName() const override { return "Branch"; }
    void setHostAddress(const std::string&) override {}
    // The address is the name, so the interface reports an address even though no separate address
    // was ever set.
    std::string getHostAddress() const override { return getHostName(); }
    void setCertificatePolicy(const std::string&) override {}
    std::string getCertificatePolicy() const override { return "None"; }
    void setPrimaryProtocol(const std::string&) override {}
    std::string getPrimaryProtocol() const override { return "IPsec"; }
    void setStandardAuthOnly(bool) override {}
    bool getStandardAuthOnly() const override { return true; }
    void setAdditionalKeyExchange(unsigned int, bool) override {}
    // Only group 7 reads as set, so the description must list exactly 7.
    bool getAdditionalKeyExchange(unsigned int group) const override { return group == 7; }
    void setAuthMethodDuringIKENegotiation(const std::string&) override {}
    std::string getAuthMethodDuringIKENegotiation() const override { return "IKE-RSA"; }
    void setIKEIdentity(const std::string&) override {}
    std::string getIKEIdentity() const override { return "id@gw.test"; }
    void setCertAuthHash(const std::string&) override {}
    std::string getCertAuthHash() const override { return "FF"; }
    bool getHostInProfile() const override { return false; }
    void setHostInProfile(bool) override {}
};

}  // namespace

TEST(HostProfile, AnEntryFromAnotherImplementationTakesWhatItsInterfaceShows)
{
    const FixedHostData other;
    // Binding the object as the interface reference selects the constructor that reads through
    // IHostData.
    const HostProfile entry(static_cast<const IHostData&>(other));
    // Every line comes from the interface getters. UserGroup is not among them and stays empty.
    EXPECT_EQ(entry.GetDescription(),
              "Name=Branch\nHost=Branch\nCertPolicy=None\nCertHash=FF\nStandardAuthOnly=1\n"
              "AdditionalKeyExchange=7\nIKEAuthMode=IKE-RSA\nIKEIdentity=id@gw.test\nProtocolType=IPsec\n"
              "HostinProfile=0\n");
    // In the first test, an entry with only a name answered false here. This one answers true
    // because the interface supplied an address.
    EXPECT_TRUE(entry.hasHostAddress());
    EXPECT_EQ(entry.getUserGroup(), "");
}
