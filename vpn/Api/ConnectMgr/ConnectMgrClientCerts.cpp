// ConnectMgr, client certificates: the ordered candidate list of an attempt, the choice on the SSL
// and IPsec paths, multiple-certificate authentication, signing for the agent and the failure
// reply. Part of the connection manager in vpn/Api/ConnectMgr; runs on the attempt's thread.
#include "ConnectMgr/ConnectMgr.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Public/CertObj.h"
#include "ConnectMgr/GatewayAuthErrors.h"
#include "Certs/CertificateMatch.h"
#include "Certificates/CCertificate.h"
#include "Gateway/ConnectIfc.h"
#include "Prefs/HostInitSettings.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceBase.h"
#include "PreferenceIds.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStringUtils.h"
#include "Utility/SafeStrings.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

constexpr unsigned int MACHINE_STORE_KINDS = ApiCert::MACHINE_STORES;  // 0x2 | 0x80 | 0x800 | 0x2000
constexpr unsigned int USER_STORE_KINDS = ApiCert::USER_STORES;

bool isMachineStore(unsigned int storeKind) { return (storeKind & MACHINE_STORE_KINDS) != 0; }

// The store label of a certificate in a multiple-certificate reply.
std::string storeLabel(unsigned int storeKind) { return isMachineStore(storeKind) ? "1M" : "1U"; }

// The place of a store kind in the order certificates are tried in: machine stores first, the
// machine's smart cards (0x80) last among them, then every user store. A rank, so that the sort
// sees a strict weak order (a pairwise "0x2 before 0x80" rule alone would not be one beside the
// other machine stores); equal ranks keep the order the stores gave.
int storeRank(unsigned int storeKind)
{
    if (!isMachineStore(storeKind)) return 2;
    return storeKind == CERT_STORE_MSCAPI_SCARD_MACHINE ? 1 : 0;
}

bool triedBefore(const CertObj* a, const CertObj* b)
{
    return storeRank(a->GetStoreType()) < storeRank(b->GetStoreType());
}

// A rule text copied into a fixed field of the filter; a longer text is cut.
void copyRule(char* field, const std::string& text) { (void)safe_strlcpyA(field, text.c_str(), CERT_ENTRY_RULE_SIZE); }

// The gateway's client-services port: one to five decimal digits valued 1 to 65535; 0 for anything
// else (a sign, blanks, trailing text or a value past 16 bits are not taken).
unsigned int parseServicesPort(const std::string& text)
{
    if (text.empty() || text.size() > 5) return 0;
    unsigned int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    return value <= 0xFFFF ? value : 0;
}

}  // namespace

// ---- the candidate list ----

void ConnectMgr::setClientCertList(const std::list<CertObj*>& certificates)
{
    if (&certificates != &m_clientCertList) m_clientCertList = certificates;
    std::vector<CertObj*> ordered(m_clientCertList.begin(), m_clientCertList.end());
    ordered.erase(std::remove(ordered.begin(), ordered.end(), nullptr), ordered.end());
    std::stable_sort(ordered.begin(), ordered.end(), triedBefore);
    m_clientCertList.assign(ordered.begin(), ordered.end());
}

CertObj* ConnectMgr::nextClientCert(bool remove)
{
    // Iterative: the first entry may be only looked at, every later one is taken off.
    while (!m_clientCertList.empty()) {
        CertObj* certificate = m_clientCertList.front();
        VX_LOG_INFO("%s", certificate->toString().c_str());
        if (remove) m_clientCertList.pop_front();
        if (certificate->isCertificateValid()) return certificate;
        VX_LOG_INFO("Certificate not valid, getting next.");
        if (!remove) m_clientCertList.pop_front();
        remove = true;
    }
    return nullptr;
}

CertObj* ConnectMgr::getNextClientCert() { return nextClientCert(true); }

CertObj* ConnectMgr::peekNextClientCert() { return nextClientCert(false); }

void ConnectMgr::resetCertRegistration(const std::string& host)
{
    // A new candidate list belongs to a new connection: its certificate failures start afresh.
    m_certAuthFailed = false;
    releaseDroppedImportedCerts();

    CERT_ENTRY filter{};
    ProfileMgr* profiles = getProfileMgr();
    const HostInitSettings* settings = profiles != nullptr ? profiles->getHostInitSettings(host, false) : nullptr;
    const CertificateMatch* match = settings != nullptr ? settings->getCertificateMatch() : nullptr;
    if (match == nullptr) {
        copyRule(filter.keyUsageRule, "8");
        copyRule(filter.extKeyUsageRule, "clientAuth");
    } else {
        VX_LOG_INFO("ConnectMgr::resetCertRegistration: %s", match->dump().c_str());
        copyRule(filter.keyUsageRule, match->getFormattedMatchKey());
        copyRule(filter.extKeyUsageRule, match->getFormattedExtendedMatchKey());
        copyRule(filter.distNameRule, match->getFormattedDistinguishedName());
        copyRule(filter.templateIdentifierRule, match->getFormattedTemplateIdentifierMatching());
        filter.requireExtKeyUsage = match->isMatchOnlyCertsWithEKU();
        filter.requireKeyUsage = match->isMatchOnlyCertsWithKU();
    }

    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    std::string storeGroup;
    const long rc = preferences->getPreferenceValue(PreferenceId::CertificateStoreMac, storeGroup);
    if (rc != 0) {
        VX_LOG_RC_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "CertificateStoreMac");
        storeGroup = PreferenceBase::AllStores;
    }
    const bool machineOnly = m_client.isOperatingMode(OM_MANAGEMENT_TUNNEL);
    setClientCertList(m_apiCert.getCertList(&filter, storeGroup, m_connectIfcData.getProtocolType(),
                                            m_connectIfcData.getIKEAuthMethod(), machineOnly));
}

// ---- the SSL path ----

void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& prompt)
{
    CertObj* current = m_connectIfcData.getClientAuthCert();
    if (current != nullptr) {
        const VPNError error = current->getCertificateError();
        m_client.setLastVpnError(error != VPNERROR_NONE ? error : VPNERROR_CERT_UNREADABLE);
    } else {
        m_client.setLastVpnError(VPNERROR_NO_CLIENT_CERT);
    }

    // The certificate the last request offered has had its turn: the gateway asks for one all the
    // same. A first candidate that the attempt's setup only looked at is not offered twice.
    if (current != nullptr) m_clientCertList.remove(current);
    if (m_clientCertList.empty()) {
        certAuthHasFailed(prompt);
        return;
    }
    CertObj* next = nextClientCert(true);
    m_connectIfcData.setClientAuthCert(next);
    if (next != nullptr) {
        UserPreferences* user = getUserPreferences();
        if (user != nullptr) user->setClientCertThumbprint(next->getCertThumbprint());
        // Taken off the list: the request that offers it is bounded by the list, not counted.
        noteResendOffersNext();
    }
    m_connectIfcData.setResendRequest(true);
    if (m_connectIfcData.hasHXTData()) m_connectIfcData.clearHXTData();
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& prompt)
{
    m_certAuthFailed = true;
    m_connectIfcData.setCertAuthHasFailed(true);

    UserPreferences* user = getUserPreferences();
    if (user != nullptr) {
        user->setClientCertThumbprint(std::string());
        user->setMultiClientCertThumbprints({});
    }
    m_connectIfcData.clearClientAuthCert();

    updateConnectPromptForManualSCEP(m_client.getDefaultHostName(), prompt);

    VX_LOG_ERROR(
        "Certificate authentication requested from gateway, no valid "
        "certs found in users cert store.");
    m_client.notice(gatewayauth::NO_CERTIFICATES_TEXT, MSGTYPE_WARNING, false, false, false, false);

    if (isAggAuthEnabled() && m_connectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateCertFailXML());
        m_connectIfcData.setResendRequest(true);
    }
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& prompt, std::string& document)
{
    certAuthHasFailed(prompt);
    const AggAuth::Document failure = m_aggAuth.CreateCertFailXML();
    SecureString<std::string>::Reset(document);
    document = failure.str();
}

// ---- multiple-certificate authentication ----

CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    m_connectIfcData.setMultiCertAuthenticated(false);
    const bool startBeforeLogon = m_client.isOperatingMode(OM_START_BEFORE_LOGON);
    const CertObj* first = m_connectIfcData.getClientAuthCert();
    const unsigned int firstKind = first != nullptr ? first->GetStoreType() : 0;

    for (CertObj* candidate = nextClientCert(true); candidate != nullptr; candidate = nextClientCert(true)) {
        // The first certificate stays on the list while in use: it cannot be its own second.
        if (candidate == first) continue;
        const unsigned int kind = candidate->GetStoreType();
        const bool acceptable = startBeforeLogon ? kind != firstKind : (kind & USER_STORE_KINDS) != 0;
        if (!acceptable) continue;
        m_connectIfcData.setAggAuthClientCert(candidate);
        VX_LOG_INFO("[MCA] called ConnectIfcData:setAggAuthClientCert(), storeType=0x%lx",
                    static_cast<unsigned long>(kind));
        // Taken off the list: the answer that offers it is bounded by the list, not counted.
        noteResendOffersNext();
        return candidate;
    }
    return nullptr;
}

std::string ConnectMgr::getMultiClientCertStoreId(unsigned int storeKind) { return storeLabel(storeKind); }

long ConnectMgr::createMultiCertAuthReplyXML(CertObj* second, std::string& xml)
{
    CertObj* first = m_connectIfcData.getClientAuthCert();
    if (first == nullptr) {
        VX_LOG_ERROR(
            "[MCA] First certificate for multiple certificate "
            "authentication not found.");
        return CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE;
    }

    CCertificateInfoTlv firstInfo;
    long rc = firstInfo.SetCertExchangedViaProtocol(true);
    if (rc == 0) rc = firstInfo.SetCertStoreMultiCertAuth(storeLabel(first->GetStoreType()));
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertStoreMultiCertAuth", rc);
        return rc;
    }
    AggAuth::CertificateList infos{&firstInfo};

    CCertificateInfoTlv secondInfo;
    if (second != nullptr) {
        SecureString<std::string> signature;
        rc = m_connectIfcData.HashAndSignMultiCertRequestData(second, signature.str());
        if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
            promptForCertPassword();
            return rc;
        }
        if (rc != 0) {
            VX_LOG_RC('E', "[MCA] CertObj::GetClientCertificateInfo", rc);
            return rc;
        }
        VX_LOG_INFO(
            "[MCA] Successfully signed Multiple Certificate Authentication "
            "data with 2nd certificate");
        rc = second->GetCertificateInfo(secondInfo, storeLabel(second->GetStoreType()),
                                        m_connectIfcData.getHashAlgorithmText(), signature.str(), true);
        if (rc != 0) {
            VX_LOG_RC('E', "[MCA] CertObj::GetClientCertificateInfo", rc);
            return rc;
        }
        infos.push_back(&secondInfo);
    }

    AggAuth::Document document;
    m_aggAuth.CreateAuthReplyXML({}, document, &infos);
    SecureString<std::string>::Reset(xml);
    xml = document.str();
    return 0;
}

bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& parsed)
{
    m_connectIfcData.setMultiClientCertRequestMessageData(request);
    const std::list<std::string> names = parsed.getMultiCertHashAlgorithm();
    if (names.empty()) {
        VX_LOG_ERROR(
            "[MCA] Received <multiple-client-cert-request> message with "
            "no <hash-algorithm> element");
        return false;
    }
    for (const std::string& name : names) {
        eHashAlg algorithm = HASH_ALG_NONE;
        if (getHashAlgorithmType(name, algorithm) != 0 || algorithm == HASH_ALG_NONE) {
            VX_LOG_RC_MSG('E', "[MCA] ConnectMgr::getHashAlgorithmType", CONNECTMGR_ERROR_BAD_PARAMETER,
                          "received invalid hash algorithm element %s", LogSafeText::Escape(name).c_str());
            continue;
        }
        if (algorithm > m_connectIfcData.getHashAlgorithm()) {
            m_connectIfcData.setHashAlgorithm(algorithm);
            m_connectIfcData.setHashAlgorithmText(name);
        }
    }
    if (m_connectIfcData.getHashAlgorithm() == HASH_ALG_NONE) {
        VX_LOG_ERROR(
            "[MCA] Received <multiple-client-cert-request> message with "
            "no valid <hash-algorithm> elements");
        return false;
    }
    return true;
}

// ---- the IPsec path ----

void ConnectMgr::getCertForIpsecProtocol()
{
    // The user never picks the certificate here (no store offers a selection dialog): the manager
    // takes the next valid candidate.
    if (m_clientCertList.empty()) return;
    CertObj* chosen = nextClientCert(true);
    m_connectIfcData.setClientAuthCert(chosen);
    if (chosen == nullptr) return;
    // Kept at the front, so that a later choice of this attempt starts from it again.
    m_clientCertList.push_front(chosen);
    UserPreferences* user = getUserPreferences();
    if (user != nullptr) user->setClientCertThumbprint(chosen->getCertThumbprint());
}

void ConnectMgr::handleClientServicesPort(const std::string& port)
{
    if (m_connectIfcData.getProtocolType() != PROTOCOL_TYPE_IPSEC) return;
    const unsigned int number = parseServicesPort(port);
    if (number == 443) return;

    const bool httpNotAllowed = port == "0";
    ConnectIfc* exchange = getConnectIfc();
    if (exchange != nullptr) exchange->setHttpNotAllowed(httpNotAllowed);
    if (httpNotAllowed) {
        VX_LOG_INFO("HTTP access is not allowed due to SG policy.");
        return;
    }
    if (number != 0) {
        m_connectIfcData.setPort(static_cast<unsigned short>(number));
        return;
    }
    VX_LOG_WARNING("Invalid Client Services port (%s), defaulting to: %s", LogSafeText::Escape(port).c_str(),
                   m_connectIfcData.getPort().c_str());
}

// ---- signing for the agent ----

void ConnectMgr::setCertSigningRequest(CertObj* certificate, const std::vector<unsigned char>& data,
                                       std::uint32_t hashAlgorithm)
{
    m_certSigningCert = certificate;
    std::fill(m_certSigningData.begin(), m_certSigningData.end(), 0);
    m_certSigningData = data;
    m_certSigningHashAlg = hashAlgorithm;
}

long ConnectMgr::handleCertSigningRequest()
{
    if (m_certSigningCert == nullptr || m_certSigningData.empty()) return CONNECTMGR_ERROR_BAD_PARAMETER;

    std::vector<unsigned char> signature;
    long rc =
        m_certSigningCert->HashAndSignData(m_certSigningData, signature, static_cast<eHashAlg>(m_certSigningHashAlg));
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        // The request stays: it is signed again once the user gave the store password.
        promptForCertPassword();
        return 0;
    }

    CertObj* certificate = m_certSigningCert;
    m_certSigningCert = nullptr;
    std::fill(m_certSigningData.begin(), m_certSigningData.end(), 0);
    m_certSigningData.clear();

    if (rc != 0) {
        VX_LOG_RC('E', "CertObj::HashAndSignData", rc);
        const long sent = sendCertSigningFailureResponseToAgent(rc);
        if (sent != 0) VX_LOG_RC('E', "ConnectMgr::sendCertSigningFailureResponseToAgent", sent);
        return sent;
    }

    if (certificate->getClientCertificate() != nullptr) {
        const long smartcard = certificate->getClientCertificate()->DetermineFromSmartcard();
        if (smartcard != 0) VX_LOG_RC('W', "CCapiCertificate::DetermineFromSmartcard", smartcard);
    }
    CCertificateInfoTlv info;
    rc = certificate->GetCertificateInfo(info, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CertObj::GetCertificateInfo", rc);
        const long sent = sendCertSigningFailureResponseToAgent(rc);
        if (sent != 0) VX_LOG_RC('E', "ConnectMgr::sendCertSigningFailureResponseToAgent", sent);
        return sent;
    }
    rc = sendCertSigningResponseToAgent(signature, info);
    if (rc != 0) VX_LOG_RC('E', "ConnectMgr::sendCertSigningResponseToAgent", rc);
    return rc;
}

// ---- confirm reasons for an application ----

const std::map<unsigned int, CertConfirmReason>& ConnectMgr::createCertConfirmEnumMap()
{
    static const std::map<unsigned int, CertConfirmReason> map = [] {
        std::map<unsigned int, CertConfirmReason> table;
        const unsigned int bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x1000, 0x2000};
        std::uint32_t value = 0;
        for (const unsigned int bit : bits) table.emplace(bit, static_cast<CertConfirmReason>(value++));
        return table;
    }();
    return map;
}

std::list<CertConfirmReason> ConnectMgr::GetCertConfirmReasonEnums(unsigned int mask)
{
    std::list<CertConfirmReason> reasons;
    for (const auto& [bit, reason] : createCertConfirmEnumMap())
        if ((mask & bit) != 0) reasons.push_back(reason);
    return reasons;
}
