// XmlLocalVXPolMgr: the process-wide manager of the local policy file: reads it into a
// LocalVXPolicyInfo record, writes it, and generates it from abbreviation=value arguments.
// Part of vpn/Common/Xml.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Utility/CManualLock.h"
#include "Xml/LocalVXPolicyInfo.h"
#include "Xml/XmlMgr.h"

// One row of the generator's policy table.
struct LocalPolicySetting
{
    std::string name;            // element written to the file
    bool inUpdatePolicy = false; // whether the element belongs inside "UpdatePolicy"
    std::list<std::string> allowedValues;  // empty: any value
};

// The instance pointer and the acquisition count are guarded by sm_instanceLock. The record,
// the FIPS decision and the parse state are guarded by m_lock: loading, resetting and copying
// the record may come from any thread. Lock order: sm_instanceLock is never taken under m_lock.
class XmlLocalVXPolMgr : public XmlMgr
{
public:
    static constexpr const char* POLICY_FILE_NAME = "VexalinkLocalPolicy.xml";
    static constexpr const char* POLICY_ROOT_NAME = "VexalinkLocalPolicy";

    [[nodiscard]] static long createSingletonInstance(XmlLocalVXPolMgr*& out);
    static XmlLocalVXPolMgr* acquireInstance();
    static void releaseInstance();
    static unsigned int GetAcquisitionCount();

    ~XmlLocalVXPolMgr() override = default;
    XmlLocalVXPolMgr(const XmlLocalVXPolMgr&) = delete;
    XmlLocalVXPolMgr& operator=(const XmlLocalVXPolMgr&) = delete;

    // Resets the record and reads the file; no file (or no storage path) keeps the defaults.
    // 0 or the parse's code. The first successful load fixes the FIPS mode of the process.
    [[nodiscard]] long LoadLocalVexalinkPolicy();
    // Whether the last load found a FIPS mode on disk (off when there is no file) other than
    // the one in force; false until a load has fixed the mode.
    bool IsFipsModeModifiedOnDisk() const;
    LocalVXPolicyInfo GetLocalPolicyInfo();
    void ResetLocalPolicyInfo();
    bool LocalPolicyFileExists() const;
    [[nodiscard]] long GetLocalPolicyLocation(std::string& dir, std::string& file) const;
    [[nodiscard]] long getLocalSecurityPolicyDir(std::string& dir) const;
    std::string getLocalSecurityPolicyDir() const;

    // Writes the file: settings and updateSettings map element names to checked values.
    bool writeLocalPolicy(const std::map<std::string, std::string>& settings,
                          const std::map<std::string, std::string>& updateSettings) const;
    // True when the file was written, or exists and overwrite is false.
    bool GenerateLocalPolicy(char** arguments, int count, bool overwrite);
    // Compares without regard to ASCII case; on success respells value as the table does.
    bool valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const;
    std::map<std::string, LocalPolicySetting> GetPolicyTransTable() const { return m_policyTable; }

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    XmlLocalVXPolMgr();
    void initializePolicyMap();
    void applyValue(const std::string& element, const std::string& text);

    static XmlLocalVXPolMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
    static CManualLock& instanceLock();

    mutable CManualLock m_lock;
    bool m_fileFipsMode = false;
    std::uint32_t m_fipsState = 0;  // 0 undecided, 1 enabled, 2 disabled
    bool m_fipsModifiedOnDisk = false;
    std::string m_currentElement;
    std::string m_pendingValue;     // the pieces of the current element's text so far
    bool m_hasPendingValue = false;
    bool m_inAuthorizedServerList = false;
    bool m_inUpdatePolicy = false;
    LocalVXPolicyInfo m_policy;
    std::map<std::string, LocalPolicySetting> m_policyTable;
};
