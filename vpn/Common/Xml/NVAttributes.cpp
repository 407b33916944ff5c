// NVAttributes: the attribute map of XML elements and of the records built on them.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/NVAttributes.h"

#include "Utility/SecureString.h"

NVAttributes::NVAttributes(const NVAttributes& other)
    : m_values(other.m_values), m_userOverride(other.m_userOverride)
{
}

NVAttributes& NVAttributes::operator=(const NVAttributes& other)
{
    // Without this guard, clear() would wipe other's values before they were copied, leaving both
    // objects empty.
    if (this == &other) return *this;
    // Old values are reset through SecureString first, so the map assignment below never frees
    // them unwiped.
    clear();
    m_values = other.m_values;
    m_userOverride = other.m_userOverride;
    return *this;
}

NVAttributes::~NVAttributes()
{
    clear();
}

void NVAttributes::clear()
{
    // Most elements carry no attributes: their maps need no walk.
    if (m_values.empty() && m_userOverride.empty()) return;
    // Each value is reset before the map frees its storage.
    for (auto& entry : m_values) SecureString<std::string>::Reset(entry.second);
    m_values.clear();
    m_userOverride.clear();
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value)
{
    // Without an explicit flag, a new name allows user override; a name already present keeps its
    // first flag.
    addNVPair(name, value, true);
}

void NVAttributes::addNVPair(const std::string& name, const std::string& value, bool userOverride)
{
    // For a new name, operator[] inserts an empty string. An existing value is reset before it is
    // overwritten.
    std::string& stored = m_values[name];
    SecureString<std::string>::Reset(stored);
    stored.assign(value.c_str());
    m_userOverride.emplace(name, userOverride);
}

std::list<std::string>& NVAttributes::getAttributeList(std::list<std::string>& names) const
{
    for (const auto& entry : m_values) names.push_back(entry.first);
    return names;
}

std::string NVAttributes::getAttributeValue(const std::string& name) const
{
    const auto found = m_values.find(name);
    // A missing name and an empty value both give an empty string; hasAttribute tells them apart.
    return found == m_values.end() ? std::string() : found->second;
}

bool NVAttributes::hasAttribute(const std::string& name) const
{
    return m_values.count(name) != 0;
}

bool NVAttributes::userOverrideAllowed(const std::string& name) const
{
    const auto found = m_userOverride.find(name);
    // A name never added reports false.
    return found != m_userOverride.end() && found->second;
}

bool NVAttributes::operator==(const NVAttributes& other) const
{
    // Two maps with equal values still differ when any name's kept flag differs.
    return m_values == other.m_values && m_userOverride == other.m_userOverride;
}
