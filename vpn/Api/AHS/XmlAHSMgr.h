// XmlAHSMgr: the reader of the selection cache's stored text: it turns the parser's events into
// entries added to the cache. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AHS/HeadendRTT.h"
#include "Xml/XmlMgr.h"

class CSelectionCache;

// Driven by one parse on one thread. The fields keep their values from one entry to the next:
// an entry that leaves out an element takes the previous entry's value.
class XmlAHSMgr : public XmlMgr
{
public:
    explicit XmlAHSMgr(CSelectionCache& cache) : m_cache(cache) {}
    ~XmlAHSMgr() override = default;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    CSelectionCache& m_cache;
    std::string m_currentElement;
    std::string m_lastText;
    std::vector<CHeadendRTT> m_headends;
    std::uint32_t m_rtt = 0;
    std::uint64_t m_expiration = 0;
    std::string m_headend;
    std::string m_dnsKey;
    std::string m_knownHeadends;
};
