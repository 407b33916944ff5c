// CHttpHeaderResponse: a parsed HTTP response header with the tests that gateway exchanges and
// headend selection ask of a reply. Part of the network library in vpn/Common/Utility.
#pragma once

#include <list>
#include <string>

#include "Utility/CHttpHeader.h"

// Status line plus fields: status patterns, cookies, the redirect location, proxy challenges,
// content types and the secure gateway's marker fields. Owned and used by one thread at a time.
class CHttpHeaderResponse : public CHttpHeader
{
public:
    CHttpHeaderResponse() = default;
    ~CHttpHeaderResponse() override = default;
    CHttpHeaderResponse(const CHttpHeaderResponse&) = default;
    CHttpHeaderResponse& operator=(const CHttpHeaderResponse&) = default;

    // Parses the reply's block: of several header blocks in raw (a proxy's CONNECT answer,
    // interim replies, trailers), the last one that begins with an "HTTP/" status line, or the
    // first block when none does. False, with nothing changed, for an empty raw or a status
    // line without a version or with a status code other than three digits.
    bool set(const std::string& raw);

    // The protocol of a status line before its "/" ("HTTP" for "HTTP/1.1 200 OK").
    static std::string getHttpVersionFromLine(std::string line);
    // The second blank-delimited token of a status line ("200" for "HTTP/1.1 200 OK").
    static std::string getHttpResponseCodeFromLine(std::string line);

    const std::string& getVersion() const { return m_version; }
    const std::string& getResponseCode() const { return m_responseCode; }
    void setResponseCode(std::string code) { m_responseCode = std::move(code); }

    // Same length as the code, each pattern character equal or a lower-case 'x' wildcard.
    bool isResponseCode(const std::string& pattern) const;
    bool isRedirect() const { return isResponseCode("3xx"); }
    bool isRedirectFound() const { return isResponseCode("302"); }
    bool isNotFound() const { return isResponseCode("404"); }
    bool isOk() const { return isResponseCode("200"); }

    // Status 407 with at least one "Proxy-Authenticate" field.
    bool isProxyAuthRequest() const;

    std::list<std::string> getCookies() const { return getFieldValues("set-cookie"); }
    unsigned getCookieCount() const { return getFieldCount("set-cookie"); }
    std::string getLocation() const { return getFieldValueUnique("location"); }

    std::list<std::string> getProxyAuthStrings() const
    {
        return getFieldValues("proxy-authenticate");
    }
    // The parameters of the first challenge of the scheme (case-sensitive) that has any.
    std::string getProxyAuthParams(const std::string& scheme) const;
    // The realm of that challenge as written (quotes kept); empty when none.
    std::string getProxyAuthRealm(const std::string& scheme) const;
    // The scheme of every challenge, in arrival order, duplicates kept.
    std::list<std::string> getProxyAuthSchemes() const;

    unsigned getGenericFieldCount(const std::string& name) const { return getFieldCount(name); }
    std::string getUniqueGenericFieldValue(const std::string& name) const
    {
        return getFieldValueUnique(name);
    }

    std::string getContentType() const { return getFieldValueUnique("content-type"); }
    bool isContentTypeText() const;
    bool isContentTypeHTML() const;
    bool isContentTypeXML() const;
    bool isContentTypePLAINTEXT() const;
    bool isContentTypePKCS12() const;

    // Whether the reply comes from a secure gateway: exactly one "X-Pelorin-Version" field, or
    // else exactly one "X-Aggregate-Auth" field.
    bool hasTovikHeader() const;

private:
    bool contentTypeHolds(const char* type) const;

    std::string m_version;
    std::string m_responseCode;
};
