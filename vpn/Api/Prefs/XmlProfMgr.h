// XmlProfMgr: the reader of one VPN profile file: it routes the parse events to the host entry
// being read or to the profile's client settings. Part of the client API's XML readers in
// vpn/Api/Prefs; made by ProfileMgr for one parse.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Prefs/HostInitSettings.h"
#include "Prefs/HostProfile.h"
#include "Xml/XmlMgr.h"

// Element and attribute names are compared byte for byte. An element's own text is what comes
// before its first child, delivered with trailing white space removed when the element ends;
// empty or blank text delivers nothing. Sections are plain flags: an element of a section's
// name opens it wherever it stands and any element of that name closes it.
//
// Used by one thread for one parse; the loader takes the host entries and the settings once
// the parse has finished.
class XmlProfMgr : public XmlMgr
{
public:
    XmlProfMgr();
    // The settings read are made over defaults shared with other readers (see HostInitSettings).
    explicit XmlProfMgr(std::shared_ptr<const PreferenceInfo> defaults);
    ~XmlProfMgr() override;
    XmlProfMgr(const XmlProfMgr&) = delete;
    XmlProfMgr& operator=(const XmlProfMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // The entries in document order, one per HostEntry element.
    const std::list<std::unique_ptr<HostProfile>>& getHostProfiles() const { return m_hostProfiles; }
    const HostInitSettings& getHostInitSettings() const { return *m_settings; }
    // Hands the results to the caller; the reader is left without them.
    std::list<std::unique_ptr<HostProfile>> takeHostProfiles() { return std::move(m_hostProfiles); }
    std::unique_ptr<HostInitSettings> takeHostInitSettings() { return std::move(m_settings); }

private:
    void routeToHost(const std::string& name);
    void routeToSettings(const std::string& name);
    bool isSectionName(const std::string& name) const;
    void setSection(const std::string& name, bool open);

    // The text gathered for an open element of that name, made current; empty when new.
    std::string& pendingText(const std::string& name);

    // The entry of m_pending the text goes to; none after an element's end.
    static constexpr std::size_t NO_ELEMENT = static_cast<std::size_t>(-1);
    std::size_t m_currentElement = NO_ELEMENT;
    // Each open element name with the text gathered for it, one entry per name. The first
    // m_pendingCount entries are in use; the rest keep their buffers for the next elements, so
    // a profile's elements cost no allocation each.
    std::vector<std::pair<std::string, std::string>> m_pending;
    std::size_t m_pendingCount = 0;
    std::list<std::unique_ptr<HostProfile>> m_hostProfiles;
    HostProfile* m_currentHost = nullptr;  // the last of m_hostProfiles, or none
    std::unique_ptr<HostInitSettings> m_settings;
    bool m_inHostEntry = false;
    bool m_inClientInitialization = false;
    bool m_inBackupServerList = false;
    bool m_inLoadBalancingServerList = false;
    bool m_inCertificatePinList = false;
    bool m_inMobileHostEntryInfo = false;
    bool m_inAlwaysConnectDomainList = false;
    bool m_inNeverConnectDomainList = false;
    bool m_inConnectIfNeededDomainList = false;
};
