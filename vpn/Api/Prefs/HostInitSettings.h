// HostInitSettings: what one VPN profile's client settings say: a full preference tree with
// values and attributes, certificate match and enrollment settings, backup servers, pins,
// trusted HTTPS servers and the values of elements that are no preference of this build.
// Part of the client API in vpn/Api/Prefs; made by XmlProfMgr, kept and merged by ProfileMgr.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Certs/CertificateEnrollment.h"
#include "Certs/CertificateMatch.h"
#include "Public/PreferenceInfo.h"
#include "Prefs/SecureTNDServerList.h"
#include "Xml/NVAttributes.h"

// Filled element by element during one parse, then queried, or merged into when it is the
// profile manager's merged set. The profile manager's owner guards every change; the queries that
// only read may also come from the connection manager beside it, and since the first request
// for the tree builds it (below), they and that build take a lock of their own.
//
// A reload reads many profiles and each sets a few preferences: the settings keep a shared,
// never changed default tree, their own copies of the preferences they changed and the order of
// the top-level ones. The full tree of their own is built from these on the first request for
// it (getPreferenceInfo) and from then on holds everything.
class HostInitSettings : private NVAttributes
{
public:
    static const std::string CertMatch;
    static const std::string CertEnrollment;
    static const std::string SecureTND;
    static const std::string BackupServerList;
    static const std::string CertificatePinList;
    static const std::string AutomaticVpnPolicy;
    static const std::string sm_MobilePolicy;
    static const std::string sm_MobilePolicyMaximumTimeoutMinutes;
    static const std::string sm_MobilePolicyMinimumPasswordLength;
    static const std::string sm_MobilePolicyPasswordComplexity;
    static const std::string TrueString;
    static const std::string FalseString;

    // Every preference of this platform at its built-in default, nothing else.
    HostInitSettings();
    // The same, over defaults (a tree from makeDefaults) that other settings may share.
    explicit HostInitSettings(std::shared_ptr<const PreferenceInfo> defaults);
    // A default tree for the constructor above; an empty tree, logged, when none can be made.
    static std::shared_ptr<const PreferenceInfo> makeDefaults();
    virtual ~HostInitSettings();
    HostInitSettings(const HostInitSettings&) = delete;
    HostInitSettings& operator=(const HostInitSettings&) = delete;

    // Profile reading (XmlProfMgr): the element whose value comes next, its value, an attribute
    // of it, and the end of an element. Rejected values and attributes are logged and dropped.
    void setActiveElement(const std::string& name);
    void setActiveElement(PreferenceId id);
    void setActiveElementValue(const std::string& value);
    void setActiveElementValue(bool value);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    // The value is exactly "true"; false (logged) when the tree lacks the preference.
    bool isEnabled(PreferenceId id) const;
    bool isEnabled(PreferenceId id, PreferenceAttribute attribute) const;
    bool compareValue(PreferenceId id, const std::string& text) const;
    // TrustedDNSServers or TrustedDNSDomains is not empty.
    bool isTNDRulesConfigured() const;
    bool isEnabledSecureTND() const { return m_secureTND != nullptr; }
    // Connect 0, Pause 1, Disconnect 2, DoNothing 3, anything else 4 (an unknown text logged):
    // the lower rank wins when profiles disagree.
    static unsigned int getTNDPRL(const std::string& policy);
    // A decimal text as an unsigned value; 0 with a warning for anything else.
    unsigned int tstringToInt(const std::string& text) const;

    PreferenceInfo& getPreferenceInfo() { return tree(); }
    const PreferenceInfo& getPreferenceInfo() const { return tree(); }
    // Each null until its element was read.
    const CertificateMatch* getCertificateMatch() const { return m_certificateMatch.get(); }
    const CertificateEnrollment* getCertificateEnrollment() const { return m_certificateEnrollment.get(); }
    const SecureTNDServerList* getSecureTNDServerList() const { return m_secureTND.get(); }
    const std::list<std::string>& getBackupServerList() const { return m_backupServers; }
    const std::list<std::string>& getCertificatePinList() const { return m_certificatePins; }
    // The values of elements that are no preference of this build, by element name.
    using NVAttributes::getAttributeList;
    using NVAttributes::getAttributeValue;
    using NVAttributes::hasAttribute;
    using NVAttributes::numAttributes;

    void addBackupServer(const std::string& server) { m_backupServers.push_back(server); }
    // Back to the state after construction, the name/value pairs excepted, over a new default
    // tree or the given one.
    void Reset();
    void Reset(std::shared_ptr<const PreferenceInfo> defaults);
    // Folds one profile's settings into these merged settings; other is only read.
    void mergeWith(const HostInitSettings& other);

private:
    // The preference as it stands for these settings; null (logged as the tree logs) when the
    // tree lacks it.
    const Preference* findPreference(PreferenceId id) const;
    // The same, to be changed: the settings' own copy, made on the first change.
    Preference* changePreference(PreferenceId id);
    // The full tree, built on the first call.
    PreferenceInfo& tree() const;
    // PreferenceInfoBase::movePreference on these settings' order of top-level preferences,
    // with the same checks and log lines, until the tree is built.
    void movePreference(PreferenceId id, unsigned int& position);
    // Sets the value in the tree, logging a refusal or a missing preference.
    void storePreferenceValue(PreferenceId id, const std::string& value);
    // The merge's steps: a value or an attribute delivered as a profile element would be.
    void mergeSet(PreferenceId id, const std::string& value);
    void mergeSetAttribute(PreferenceId id, PreferenceAttribute attribute, const std::string& value);
    void mergeCopy(const HostInitSettings& other, PreferenceId id);
    std::string valueOf(PreferenceId id) const;
    // Both trees hold every id; each missing one is logged.
    bool bothHave(const HostInitSettings& other, std::initializer_list<PreferenceId> ids) const;
    void mergeTrustedNetworkDetection(const HostInitSettings& other);
    void takeTrustedNetworkSettings(const HostInitSettings& other);
    void setUserControllable(Preference& preference, const std::string& value);

    std::string m_activeElement;
    PreferenceId m_activePreference = UnknownPreference;
    std::uint32_t m_nextPosition = 0;
    std::shared_ptr<const PreferenceInfo> m_defaults;
    // By id, until the tree is built.
    mutable std::array<std::unique_ptr<Preference>, PreferenceBase::PREFERENCE_COUNT> m_changed;
    // The ids of the top-level preferences in order; empty while it is the default order.
    std::vector<PreferenceId> m_order;
    mutable std::unique_ptr<PreferenceInfo> m_preferences;
    // The queries that only read may run beside one another without the owner's lock (the
    // connection manager reads profiles so); building the tree on a first request changes what
    // they read, so the two take this lock.
    mutable std::mutex m_treeLock;
    std::unique_ptr<CertificateMatch> m_certificateMatch;
    std::unique_ptr<CertificateEnrollment> m_certificateEnrollment;
    std::unique_ptr<SecureTNDServerList> m_secureTND;
    std::list<std::string> m_backupServers;
    std::list<std::string> m_certificatePins;
    bool m_withinCertMatch = false;
    bool m_withinCertEnrollment = false;
    bool m_withinSecureTND = false;
    bool m_withinMobilePolicy = false;
    bool m_deviceLockSeen = false;
    // Merged settings only: some merged profile does not disable the service.
    bool m_serviceNotDisabled = false;
};
