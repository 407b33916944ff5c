// SecureTNDServerList: the trusted HTTPS servers of a profile's trusted network detection.
// Part of the client API in vpn/Api/Prefs.
#include "Prefs/SecureTNDServerList.h"

#include "Utility/CStringUtils.h"

// Separates the address, port and hash inside one rule; whole rules are joined by "," in
// getFormattedPrefValue, so neither character can be part of a field without changing how
// getTrustedServerDetails splits it.
const std::string SecureTNDServerList::SecureTNDRuleDelimiter = "!";

namespace {

constexpr unsigned short DEFAULT_HTTPS_PORT = 443;

}  // namespace

SecureTNDServerList::SecureTNDServerList(const SecureTNDServerList& other)
{
    *this = other;
}

SecureTNDServerList& SecureTNDServerList::operator=(const SecureTNDServerList& other)
{
    if (*this == other) return *this;
    m_hosts.clear();
    m_current = nullptr;
    for (const auto& host : other.m_hosts) {
        m_hosts.push_back(std::make_unique<TrustedHttpsHost>(*host));
        // The copy's m_current points at its own entry in the same position as the one other was
        // filling, so a copy taken while a profile is read keeps filling its own entry, never
        // other's.
        if (host.get() == other.m_current) m_current = m_hosts.back().get();
    }
    m_activeElement = other.m_activeElement;
    return *this;
}

bool SecureTNDServerList::operator==(const SecureTNDServerList& other) const
{
    if (m_activeElement != other.m_activeElement || m_current != other.m_current ||
        m_hosts.size() != other.m_hosts.size())
        return false;
    // The sizes were checked equal above, so mine never runs past its end while theirs advances.
    auto mine = m_hosts.begin();
    for (auto theirs = other.m_hosts.begin(); theirs != other.m_hosts.end(); ++theirs, ++mine)
        if (mine->get() != theirs->get()) return false;
    return true;
}

void SecureTNDServerList::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    // Only the entry element starts a new host; any other name just records which field the next
    // text goes to.
    if (name != TrustedHttpsHost::ENTRY_ELEMENT) return;
    m_hosts.push_back(std::make_unique<TrustedHttpsHost>());
    m_current = m_hosts.back().get();
}

void SecureTNDServerList::setActiveElementValue(const std::string& value)
{
    // Text that comes outside an entry, or before any element has been named, is dropped.
    if (m_activeElement.empty() || m_current == nullptr) return;
    if (m_activeElement == TrustedHttpsHost::ADDRESS_ELEMENT) m_current->Address = value;
    else if (m_activeElement == TrustedHttpsHost::PORT_ELEMENT) m_current->Port = value;
    else if (m_activeElement == TrustedHttpsHost::HASH_ELEMENT) m_current->CertificateHash = value;
}

void SecureTNDServerList::setEndElement(const std::string& name)
{
    // Only the entry's end closes it; the end of a field element leaves m_activeElement set.
    if (name != TrustedHttpsHost::ENTRY_ELEMENT) return;
    m_current = nullptr;
    m_activeElement.clear();
}

std::string SecureTNDServerList::getFormattedPrefValue() const
{
    std::string text;
    bool first = true;
    for (const auto& host : m_hosts) {
        // Commas go between rules only: two hosts give "a!443!x,b!8443!y", with no leading or
        // trailing comma.
        if (!first) text += ",";
        first = false;
        text += host->Address + SecureTNDRuleDelimiter + host->Port + SecureTNDRuleDelimiter + host->CertificateHash;
    }
    return text;
}

void SecureTNDServerList::clearTrustedHttpHostList()
{
    m_hosts.clear();
    m_current = nullptr;
}

bool SecureTNDServerList::getTrustedServerDetails(const std::string& rule, std::string& address, unsigned short& port,
                                                  std::string& hash)
{
    if (rule.empty()) return false;
    const std::size_t first = rule.find(SecureTNDRuleDelimiter);
    if (first == std::string::npos) {
        // A rule without a delimiter names only an address.
        address = rule;
        port = DEFAULT_HTTPS_PORT;
        hash.clear();
        return true;
    }
    // A rule starting with "!" has an empty address and is refused.
    if (first == 0) return false;
    address = rule.substr(0, first);
    const std::size_t last = rule.rfind(SecureTNDRuleDelimiter);
    // Example "host!8443!ABC": first is 4, last is 9, portText "8443", hash "abc". With one "!"
    // ("host!ABC") last equals first, so portText is empty, the port stays 443 and the hash is
    // "abc".
    const std::string portText = last > first ? rule.substr(first + 1, last - first - 1) : std::string();
    port = DEFAULT_HTTPS_PORT;
    long long number = 0;
    // With more than two "!", as in "h!1!2!x", portText is "1!2" and only its leading 1 is taken.
    if (CStringUtils::leadingInteger(portText, number) && number >= 1 && number <= 65535)
        port = static_cast<unsigned short>(number);
    hash = CStringUtils::toLower(rule.substr(last + 1));
    return true;
}
