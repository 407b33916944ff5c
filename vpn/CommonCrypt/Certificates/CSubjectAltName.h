// CSubjectAltName: the names of one certificate's subject-alternative-name extension.
// Part of vpn/CommonCrypt/Certificates; filled by CSubjectAltNameParser, read by the name check.
#pragma once

#include <list>
#include <map>
#include <string>

// A plain record, used by one thread at a time. Only the e-mail, DNS and IP lists are filled
// by the parsers of this system; the other members exist for the record's other users.
class CSubjectAltName
{
public:
    CSubjectAltName() = default;
    virtual ~CSubjectAltName() = default;

    // Empties the map and all six lists.
    void Clear();

    std::map<std::string, std::string> m_otherNames;
    std::list<std::string> m_emailNames;  // rfc822Name entries, in extension order
    std::list<std::string> m_dnsNames;    // dNSName entries, in extension order
    std::list<std::string> m_thirdList;
    std::list<std::string> m_fourthList;
    std::list<std::string> m_ipAddresses;  // iPAddress entries as CIPAddr text
    std::list<std::string> m_sixthList;
};
