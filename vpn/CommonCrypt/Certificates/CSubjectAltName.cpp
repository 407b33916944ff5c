// CSubjectAltName: the names of one certificate's subject-alternative-name extension.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CSubjectAltName.h"

void CSubjectAltName::Clear()
{
    m_otherNames.clear();
    m_emailNames.clear();
    m_dnsNames.clear();
    m_thirdList.clear();
    m_fourthList.clear();
    m_ipAddresses.clear();
    m_sixthList.clear();
}
