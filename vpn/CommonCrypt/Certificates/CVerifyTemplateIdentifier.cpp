// CVerifyTemplateIdentifier: the certificate-template rule and its check.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyTemplateIdentifier.h"

#include <memory>
#include <new>

#include "Certificates/CVerifyTIRuleContext.h"
#include "Logging/CAppLog.h"
#include "Utility/CStringUtils.h"
#include "Utility/TTokenParser.h"

long CVerifyTemplateIdentifier::Verify(const char* rule, const X509* certificate)
{
    // The filters list holds raw pointers it owns; clearFilters below deletes them on every path,
    // so a parse that fails after pushing some filters leaves nothing behind.
    if (rule == nullptr || certificate == nullptr) return VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    std::list<CVerifyTIRuleContext*> filters;
    long rc = parseTIFilter(rule, filters);
    if (rc != 0) {
        VX_LOG_RC('E', "CVerifyTemplateIdentifier::parseTIFilter", rc);
    } else {
        rc = checkFilters(filters, certificate);
        // A certificate that does not match is an ordinary outcome, so only other codes are logged
        // as errors.
        if (rc != 0 && rc != VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH)
            VX_LOG_RC('E', "CVerifyTemplateIdentifier::checkFilters", rc);
    }
    clearFilters(filters);
    return rc;
}

long CVerifyTemplateIdentifier::parseTIFilter(const char* rule, std::list<CVerifyTIRuleContext*>& filters)
{
    if (rule == nullptr) return VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    TTokenParser<char> parser(rule);
    CVerifyTIRuleContext* current = nullptr;
    // The loop ends when neither NextToken nor RestOfStr yields text, or after the final token
    // taken by RestOfStr.
    for (bool last = false; !last;) {
        std::string token;
        if (!parser.NextToken(token, ",")) {
            // The text after the last comma, when there is any; a trailing comma leaves none.
            if (!parser.RestOfStr(token)) break;
            last = true;
        }
        // An empty token fails the whole rule with PARSER_FAIL before any filter is made for it.
        if (token.empty()) return VERIFYTEMPLATEIDENTIFIER_ERROR_PARSER_FAIL;
        if (CVerifyTIRuleContext::HasConditional(token)) {
            long rc = 0;
            // With nothrow the allocation yields null instead of throwing; rc is set by the
            // constructor and checked only after the null test.
            std::unique_ptr<CVerifyTIRuleContext> filter(new (std::nothrow) CVerifyTIRuleContext(
                rc, CStringUtils::removeLeadingAndTrailingWhitespacesA(token)));
            if (!filter) rc = VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER;
            if (rc != 0) {
                VX_LOG_RC('E', "CVerifyTIRuleContext::CVerifyTIRuleContext", rc);
                return rc;
            }
            // current stays the most recently made filter, so later tokens without an operator
            // attach to it; release comes only after push_back, so a throwing push_back still
            // frees the filter.
            current = filter.get();
            filters.push_back(current);
            filter.release();  // owned by filters now
        } else if (current != nullptr) {
            // Unlike the constructor path, this token is passed on without trimming its
            // whitespace.
            const long rc = current->AddRuleValue(token);
            if (rc != 0) return rc;
        } else {
            // A rule whose first token has no operator has no filter to attach the value to.
            VX_LOG_RC('I', "CVerifyTIRuleContext::AddRuleValue", VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER);
            return VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER;
        }
    }
    return 0;
}

long CVerifyTemplateIdentifier::checkFilters(const std::list<CVerifyTIRuleContext*>& filters, const X509* certificate)
{
    // An empty filter list is refused instead of passing with nothing to check.
    if (certificate == nullptr || filters.empty()) return VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    for (const CVerifyTIRuleContext* filter : filters) {
        if (filter == nullptr) {
            VX_LOG_INFO("Context cannot be null when checking filters");
            return VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER;
        }
        // Filters combine as AND: the first one that fails ends the check with FAILED_MATCH.
        if (filter->CheckRule(certificate) != 0) return VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH;
    }
    return 0;
}

void CVerifyTemplateIdentifier::clearFilters(std::list<CVerifyTIRuleContext*>& filters)
{
    for (CVerifyTIRuleContext* filter : filters) delete filter;
    filters.clear();
}
