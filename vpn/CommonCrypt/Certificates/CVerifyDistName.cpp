// CVerifyDistName: the distinguished-name rule and its check.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyDistName.h"

#include <memory>
#include <new>

#include "Certificates/CVerifyDNRuleContext.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"

long CVerifyDistName::Verify(const char* rule, const X509* certificate)
{
    if (rule == nullptr || certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    std::list<CVerifyDNRuleContext*> filters;
    long rc = parseDNFilter(rule, filters);
    if (rc != 0) {
        if (rc != CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) VX_LOG_RC('E', "CVerifyDistName::parseDNFilter", rc);
    } else {
        rc = checkFilters(filters, certificate);
        if (rc != 0 && rc != CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) VX_LOG_RC('E', "CVerifyDistName::checkFilters", rc);
    }
    clearFilters(filters);
    return rc;
}

long CVerifyDistName::parseDNFilter(const std::string& rule, std::list<CVerifyDNRuleContext*>& filters)
{
    long result = 0;
    CVerifyDNRuleContext* current = nullptr;
    // The text after the last comma is a token too: an empty rule, ",," and a trailing comma
    // all give an empty token.
    for (const std::string& token : CStringUtils::tokenize(rule, ',')) {
        if (token.empty()) return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        if (CVerifyDNRuleContext::HasConditional(token)) {
            long rc = 0;
            std::unique_ptr<CVerifyDNRuleContext> filter(new (std::nothrow) CVerifyDNRuleContext(rc, token));
            if (!filter) rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
            if (rc != 0) {
                VX_LOG_RC('E', "CVerifyDNRuleContext::CVerifyDNRuleContext", rc);
                return rc;
            }
            current = filter.get();
            filters.push_back(current);
            filter.release();  // owned by filters now
            result = 0;
        } else if (current != nullptr) {
            result = current->AddRuleValue(token);
        } else {
            // A value before any filter has nothing to belong to; a filter after it clears this.
            result = CERTIFICATE_ERROR_NULL_POINTER;
        }
    }
    return result;
}

long CVerifyDistName::checkFilters(const std::list<CVerifyDNRuleContext*>& filters, const X509* certificate)
{
    if (certificate == nullptr || filters.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    for (const CVerifyDNRuleContext* filter : filters) {
        if (filter == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
        if (filter->CheckRule(certificate) != 0) return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    return 0;
}

void CVerifyDistName::clearFilters(std::list<CVerifyDNRuleContext*>& filters)
{
    for (CVerifyDNRuleContext* filter : filters) delete filter;
    filters.clear();
}
