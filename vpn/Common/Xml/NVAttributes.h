// NVAttributes: the attribute map of XML elements and of the records built on them.
// Part of the XML layer in vpn/Common/Xml.
#pragma once

#include <list>
#include <map>
#include <string>

// Names in byte order, one value and one user-override flag per name. Values may be secrets:
// they are wiped whenever they are replaced, cleared or destroyed. Not locked: guarded by the
// owner of the element or record that holds it.
class NVAttributes
{
public:
    NVAttributes() = default;
    NVAttributes(const NVAttributes& other);
    NVAttributes& operator=(const NVAttributes& other);
    ~NVAttributes();

    void clear();
    void addNVPair(const std::string& name, const std::string& value);
    // The first flag given for a name stays; the value is taken up to its first NUL.
    void addNVPair(const std::string& name, const std::string& value, bool userOverride);
    // Appends every name in ascending byte order (the list is not emptied first).
    std::list<std::string>& getAttributeList(std::list<std::string>& names) const;
    std::string getAttributeValue(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    bool userOverrideAllowed(const std::string& name) const;
    unsigned long numAttributes() const { return m_values.size(); }
    const std::map<std::string, std::string>& values() const { return m_values; }

    bool operator==(const NVAttributes& other) const;
    bool operator!=(const NVAttributes& other) const { return !(*this == other); }

private:
    std::map<std::string, std::string> m_values;
    std::map<std::string, bool> m_userOverride;
};
