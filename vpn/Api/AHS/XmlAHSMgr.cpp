// XmlAHSMgr: reads the selection cache's stored text.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/XmlAHSMgr.h"

#include "AHS/AHSSettings.h"
#include "AHS/CacheEntry.h"
#include "AHS/SelectionCache.h"

void XmlAHSMgr::addElement(const std::string& name)
{
    m_currentElement = name;
    m_lastText.clear();
    if (name == "SelectionEntry") m_headends.clear();
}

void XmlAHSMgr::endElement(const std::string& name)
{
    if (name == "HeadendRTTInfo") {
        m_headends.emplace_back(m_headend, m_rtt);
    } else if (name == "SelectionEntry") {
        CCacheEntry entry(m_headends);
        entry.SetKnownHeadends(m_knownHeadends);
        entry.SetTimestamp(m_expiration);
        // An entry older than the lifetime is simply not taken back.
        (void)m_cache.AddEntry(entry, m_dnsKey);
    }
}

void XmlAHSMgr::setElementValue(const std::string& text)
{
    if (text.empty()) return;
    // The text comes from a file the agent writes: numbers outside their type read as 0.
    if (m_currentElement == "Headend")
        m_headend = text;
    else if (m_currentElement == "DNS")
        m_dnsKey = text;
    else if (m_currentElement == "KnownHeadends")
        m_knownHeadends = text;
    else if (m_currentElement == "RTT")
        m_rtt = static_cast<std::uint32_t>(CAHSSettings::ReadUnsigned(text, UINT32_MAX));
    else if (m_currentElement == "Expiration")
        m_expiration = CAHSSettings::ReadUnsigned(text, UINT64_MAX);
    m_lastText = text;
}

void XmlAHSMgr::addAttribute(const std::string&, const std::string&) {}
