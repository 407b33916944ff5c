// SecureTNDServerList: the trusted HTTPS servers of a profile's trusted network detection, and
// the one-text form in which the preference TrustedHttpsServerList carries them. Part of the
// client API in vpn/Api/Prefs; owned by HostInitSettings.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "Prefs/TrustedHttpsHost.h"

// Filled element by element while the profile is read, then read or copied. No lock: the
// settings' owner guards it.
class SecureTNDServerList
{
public:
    static const std::string SecureTNDRuleDelimiter;

    SecureTNDServerList() = default;
    SecureTNDServerList(const SecureTNDServerList& other);
    // Copies deeply; does nothing when the two lists compare equal (itself, in practice).
    SecureTNDServerList& operator=(const SecureTNDServerList& other);
    ~SecureTNDServerList() = default;

    // Equal only when both hold the very same entries and state: two lists built separately
    // never compare equal.
    bool operator==(const SecureTNDServerList& other) const;
    bool operator!=(const SecureTNDServerList& other) const { return !(*this == other); }

    // Profile reading.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& value);
    void setEndElement(const std::string& name);

    // "address!port!hash" per server, joined by ","; empty for an empty list.
    std::string getFormattedPrefValue() const;
    void clearTrustedHttpHostList();
    const std::list<std::unique_ptr<TrustedHttpsHost>>& getTrustedHttpsHostList() const { return m_hosts; }

    // Reads one rule of the formatted value back. The address is the text before the first
    // "!" (a rule without "!" is all address); the port the number at the start of the text
    // between the first and the last "!", 443 when absent or outside 1 to 65535; the hash the
    // text after the last "!" in lower case. False for an empty rule or an empty address.
    static bool getTrustedServerDetails(const std::string& rule, std::string& address, unsigned short& port,
                                        std::string& hash);

private:
    std::list<std::unique_ptr<TrustedHttpsHost>> m_hosts;
    TrustedHttpsHost* m_current = nullptr;  // the entry being filled, one of m_hosts, or none
    std::string m_activeElement;
};
