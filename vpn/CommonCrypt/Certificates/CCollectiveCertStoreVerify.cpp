// CCollectiveCertStore::VerifyServerCertificate: the collective's own name, date and usage
// checks of a peer certificate, then the trust of the member stores a context and the caller
// allow, merged into confirm reasons and one result code. Part of vpn/CommonCrypt/Certificates.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "Certificates/CCollectiveCertStore.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CManualLock.h"

namespace {


// A member store's answer that ends the walk.
bool isDecisive(long rc)
{
    // Returns true for result codes that settle the verification whatever the remaining stores
    // would say, so the walk in verifyServer stops at the first store that gives one.
    switch (rc) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED:
    case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE:
    case CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED:
    case CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_MALFORMED:
    case CERTIFICATE_ERROR_VERIFY_SIGNATURE:
    case CERTIFICATE_ERROR_VERIFY_INVALID_NAME:
    case CERTIFICATE_ERROR_VERIFY_INVALID_POLICY: return true;
    default: return false;
    }
}

// Mask of confirm reasons that also stop the walk: if a store's reasons share any bit with it, no
// later store is asked, even when the store's result code is not decisive.
constexpr unsigned int HARD_REASON_CODES = 0x3F5C0;

}  // namespace

long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                   eCertContextID context, const char* serverName,
                                                   unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                   bool collectReasons)
{
    // Fixes the store mask at DEFAULT_VERIFY_STORES; the context's recorded mask still narrows it
    // inside verifyServer.
    return VerifyServerCertificate(length, der, context, serverName, confirmReasons, revocation, collectReasons,
                                   DEFAULT_VERIFY_STORES);
}

long CCollectiveCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der,
                                                   eCertContextID context, const char* serverName,
                                                   unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                                   bool collectReasons, unsigned int verifyStores)
{
    // A null intermediates pointer selects the path that uses the member stores' own intermediates
    // and pins, holding the class lock for the whole call.
    return verifyServer(length, der, nullptr, context, serverName, confirmReasons, revocation, collectReasons,
                        verifyStores);
}

long CCollectiveCertStore::VerifyServerChain(unsigned int length, const unsigned char* der,
                                             const std::vector<std::vector<unsigned char>>& intermediates,
                                             eCertContextID context, const char* serverName,
                                             unsigned int& confirmReasons, eCertVerifyRevocationType revocation,
                                             bool collectReasons, unsigned int verifyStores)
{
    // Holds the intermediates that pass IsChainMember, each distinct byte sequence only once, in
    // the order given.
    std::vector<std::vector<unsigned char>> members;
    for (const std::vector<unsigned char>& intermediate : intermediates) {
        bool member = false;
        // A decoding failure is only logged; that intermediate is dropped and verification goes on
        // with the others.
        const long rc = IsChainMember(static_cast<unsigned int>(intermediate.size()), intermediate.data(), member);
        if (rc != 0) VX_LOG_RC_MSG('W', "CCollectiveCertStore::IsChainMember", rc, "length : %zu", intermediate.size());
        if (rc == 0 && member && std::find(members.begin(), members.end(), intermediate) == members.end())
            members.push_back(intermediate);
    }
    // The pointer is never null here, even when members is empty, so verifyServer takes the lock
    // only briefly and hands the stores this list in place of their stored intermediates.
    return verifyServer(length, der, &members, context, serverName, confirmReasons, revocation, collectReasons,
                        verifyStores);
}

long CCollectiveCertStore::verifyServer(unsigned int length, const unsigned char* der,
                                        const std::vector<std::vector<unsigned char>>* intermediates,
                                        eCertContextID context, const char* serverName, unsigned int& confirmReasons,
                                        eCertVerifyRevocationType revocation, bool collectReasons,
                                        unsigned int verifyStores)
{
    // The member stores' own intermediates and pins are shared by every caller: a verification
    // that reads them keeps the lock to its end.
    std::unique_lock<CManualLock> whole(ClassLock(), std::defer_lock);
    // Only the stored-state path holds the lock throughout; with intermediates given, other
    // threads may verify at the same time.
    if (intermediates == nullptr) whole.lock();
    confirmReasons = 0;
    // Rejected before anything is decoded, because the allowed mask is looked up by context and
    // ANY serves only as the fallback entry.
    if (context == CERT_CONTEXT_ANY) {
        VX_LOG_ERROR("CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    COpenSSLCertificate certificate(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate", rc);
        return rc;
    }
    // A null buffer fails like an undecodable one; either failure returns before any store is
    // consulted.
    rc = der != nullptr ? certificate.Open(length, der) : CERTIFICATE_ERROR_BAD_PARAMETER;
    if (rc != 0) {
        confirmReasons |= CONFIRM_REASON_NOT_FIPS;
        VX_LOG_RC('E', "COpenSSLCertificate::Open", rc);
        return rc;
    }
    rc = certificate.AnalyzeForSecurityThreat();
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::AnalyzeForSecurityThreat", rc);
        return rc;
    }

    unsigned int accumulated = 0;
    // Name and date checks run only for the two server contexts; any other context goes straight
    // to the usage policy.
    if (context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC_SERVER) {
        if (serverName == nullptr) {
            VX_LOG_ERROR("Server name is NULL and a policy check is required");
            return CERTSTORE_ERROR_BAD_PARAMETER;
        }
        // In collect mode a mismatch is recorded and checking continues; otherwise the first
        // failure returns at once with only its own reason set.
        rc = COpenSSLCertUtils::VerifyCertName(certificate.GetX509Cert(), serverName);
        if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            if (!collectReasons) {
                confirmReasons |= CONFIRM_REASON_NAME_MISMATCH;
                return rc;
            }
            accumulated |= CONFIRM_REASON_NAME_MISMATCH;
        } else if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::VerifyCertName", rc);
            return rc;
        }
        // Expired and not-yet-valid map to distinct reasons; any other error code from the date
        // check aborts the verification.
        rc = COpenSSLCertUtils::VerifyCertDate(certificate.GetX509Cert());
        if (rc == CERTIFICATE_ERROR_NOT_VALID_YET || rc == CERTIFICATE_ERROR_EXPIRED) {
            const unsigned int reason =
                rc == CERTIFICATE_ERROR_EXPIRED ? CONFIRM_REASON_EXPIRED : CONFIRM_REASON_NOT_YET_VALID;
            if (!collectReasons) {
                confirmReasons |= reason;
                return rc;
            }
            accumulated |= reason;
        } else if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::VerifyCertDate", rc);
            return rc;
        }
    }
    rc = certificate.VerifyUsagePolicy(context);
    if (rc == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED) {
        if (!collectReasons) {
            confirmReasons |= CONFIRM_REASON_WRONG_PURPOSE;
            return rc;
        }
        accumulated |= CONFIRM_REASON_WRONG_PURPOSE;
    } else if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::VerifyIPSecPolicy", rc);
        return rc;
    }

    // The stores to ask in their order, the mask and the pins, read under the lock. Stores are
    // only added while the instance lives, and the caller's acquisition keeps it alive.
    std::vector<std::pair<unsigned int, CCertStore*>> consult;
    unsigned int allowedMask = 0;
    std::list<std::string> pins;
    {
        std::lock_guard<CManualLock> guard(ClassLock());
        if (m_priorityOrder.empty()) {
            VX_LOG_ERROR("Unexpected empty priority list");
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        // A context that has no mask of its own falls back to the mask recorded for
        // CERT_CONTEXT_ANY; with neither, the verification fails.
        auto allowed = sm_ContextIdToAllowedStoresMap.find(context);
        if (allowed == sm_ContextIdToAllowedStoresMap.end())
            allowed = sm_ContextIdToAllowedStoresMap.find(CERT_CONTEXT_ANY);
        if (allowed == sm_ContextIdToAllowedStoresMap.end()) {
            VX_LOG_ERROR("No store type defined for context ID %d", static_cast<int>(context));
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        allowedMask = allowed->second;
        for (const unsigned int kind : m_priorityOrder) {
            // A store is asked only if its kind shares a bit with both masks and it is open: for
            // example kind 0x2 with verifyStores 0x3 and allowed 0x6 gives 0x2, so it is asked,
            // while kind 0x1 gives 0 and is skipped.
            CCertStore* store = (kind & verifyStores & allowedMask) != 0 ? findStore(kind) : nullptr;
            if (store != nullptr) consult.emplace_back(kind, store);
        }
        // Pins apply only to server contexts; for any other context the shared list is emptied
        // before it is copied.
        if (context != CERT_CONTEXT_TLS_SERVER && context != CERT_CONTEXT_IPSEC_SERVER) m_certificatePinList.clear();
        pins = m_certificatePinList;
        // Clears every store's pins so a list left by an earlier call cannot apply; the loop below
        // sets them again on each store it asks until the pins are settled.
        if (intermediates == nullptr)
            for (const auto& store : m_stores) store->SetCertificatePinList({});
    }

    bool issuerVouched = false;
    bool pinsSettled = false;
    bool consulted = false;
    bool goOn = true;
    // Stores are asked in priority order. For example, if the first store reports UNTRUSTED with
    // an ask-user code, the walk goes on; if the second returns 0 with no reasons, UNTRUSTED is
    // cleared, accumulated becomes 0 and the walk stops.
    for (auto entry = consult.begin(); goOn && entry != consult.end(); ++entry) {
        CCertStore* store = entry->second;
        consulted = true;
        logStore(entry->first);
        unsigned int storeReasons = 0;
        if (intermediates == nullptr) {
            if (!pinsSettled) store->SetCertificatePinList(m_certificatePinList);
            rc = store->VerifyServerCertificate(length, der, context, serverName, storeReasons, revocation, false);
        } else {
            // Once one store has accepted the pins, later stores receive an empty list, so a pin
            // mismatch there is not reported again.
            rc = store->VerifyServerCertificateWith(length, der, *intermediates,
                                                    pinsSettled ? std::list<std::string>() : pins, context,
                                                    serverName, storeReasons, revocation, false);
        }
        // The name was judged above, against the name the caller connected to.
        storeReasons &= ~CONFIRM_REASON_NAME_MISMATCH;
        const bool storeUntrusted = (storeReasons & CONFIRM_REASON_UNTRUSTED) != 0;
        const bool storePinFailed = (storeReasons & CONFIRM_REASON_PIN_FAILED) != 0;
        const bool storeNoRevocationInfo = (storeReasons & CONFIRM_REASON_NO_REVOCATION_INFO) != 0;
        // OR-ing keeps every reason a store reports; UNTRUSTED and PIN_FAILED are then corrected
        // below according to whether any store has vouched or the pins have been settled.
        accumulated |= storeReasons;
        // Untrusted only while every store asked so far found no trust.
        if (!issuerVouched && storeUntrusted) {
            accumulated |= CONFIRM_REASON_UNTRUSTED;
        } else {
            accumulated &= ~CONFIRM_REASON_UNTRUSTED;
            issuerVouched = true;
        }
        // The pin failure stands only while no store has passed the pins; the first store that
        // does not report it settles them for the rest of the walk.
        if (!pinsSettled && storePinFailed) {
            accumulated |= CONFIRM_REASON_PIN_FAILED;
        } else {
            accumulated &= ~CONFIRM_REASON_PIN_FAILED;
            if (!pinsSettled) {
                // The pins served this verification. Pins another caller set meanwhile are theirs.
                std::lock_guard<CManualLock> guard(ClassLock());
                // Clears the shared list only if it still equals the copy this call took; the lock
                // is recursive, so this also works while the whole-call lock is held.
                if (m_certificatePinList == pins) m_certificatePinList.clear();
            }
            pinsSettled = true;
        }
        // Missing revocation information stays only if the current store reports it too; any store
        // that has the information clears it.
        if (!storeNoRevocationInfo) accumulated &= ~CONFIRM_REASON_NO_REVOCATION_INFO;

        if (isDecisive(rc)) {
            goOn = false;
        } else if (rc == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
            goOn = true;
        } else if ((storeReasons & HARD_REASON_CODES) != 0) {
            goOn = false;
        } else if (CCertStore::IsAskUserCode(rc)) {
            goOn = true;
        } else if (rc != 0) {
            VX_LOG_RC('E', "CCertStore::VerifyServerCertificate", rc);
            // An unexpected store error discards the reasons gathered so far and returns that
            // error as it is.
            confirmReasons = 0;
            return rc;
        } else {
            // A clean answer ends the walk only when no reason is left; otherwise the next store
            // is asked in the hope it clears the remaining ones.
            goOn = accumulated != 0;
        }
    }
    // A specific expired or not-yet-valid reason replaces the generic invalid-date reason a store
    // may have added.
    if ((accumulated & (CONFIRM_REASON_EXPIRED | CONFIRM_REASON_NOT_YET_VALID)) != 0)
        accumulated &= ~CONFIRM_REASON_INVALID_DATE;
    if (!consulted) {
        // Nothing vouched for the certificate: a verification no store took part in never trusts it.
        VX_LOG_ERROR("No certificate store was consulted for context ID %d (stores 0x%x, allowed 0x%x)",
                     static_cast<int>(context), verifyStores, allowedMask);
        // Reasons from the collective's own checks are kept, with UNTRUSTED added.
        confirmReasons = accumulated | CONFIRM_REASON_UNTRUSTED;
        return CERTSTORE_ERROR_NO_STORE;
    }
    confirmReasons = accumulated;
    // The result code is derived only from the merged reasons, so a store's ask-user code is not
    // returned directly.
    return GetStatusCodeFromConfirmReasons(confirmReasons);
}
