// CCertSCEPEnroller: the subject-name builder and the enrollment flow over the SCEP client
// library. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertSCEPEnroller.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <strings.h>

#include "CFipsVerifier.h"
#include "COpensslUtility.h"
#include "Certificates/CCertDistName.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "SCEP/libscep/scep_http.h"
#include "SCEP/libscep/scep_logging.h"
#include "SCEP/libscep/scep_ops.h"
#include "SCEP/libscep/scep_pkcs7.h"
#include "SCEP/libscep/scep_request.h"
#include "Utility/CStringUtils.h"
#include "Utility/OsVersion.h"
#include "Utility/TTokenParser.h"

const CCertSCEPEnroller::AttrToNID CCertSCEPEnroller::sm_AttrToNIDTable[] = {
    {"CN", NID_commonName},          {"O", NID_organizationName},  {"OU", NID_organizationalUnitName},
    {"C", NID_countryName},          {"L", NID_localityName},      {"DNQ", NID_dnQualifier},
    {"DC", NID_domainComponent},     {"ST", NID_stateOrProvinceName}, {"SP", NID_stateOrProvinceName},
    {"EA", NID_pkcs9_emailAddress},  {"N", NID_pkcs9_unstructuredName}, {"SN", NID_surname},
    {"GN", NID_givenName},           {"I", NID_initials},          {"GENQ", NID_generationQualifier},
    {"T", NID_title},
};
// Must match the number of rows in sm_AttrToNIDTable, because AddDistNameAttribute loops up to
// this count. The static_assert below checks it.
const unsigned int CCertSCEPEnroller::sm_nAttrToNID = 16;
const char* const CCertSCEPEnroller::sm_ValidSubjectAltNameSchemes[] = {"email", "URI",     "DNS",      "RID",
                                                                        "IP",    "dirName", "otherName"};
// Must match the entries of sm_ValidSubjectAltNameSchemes, which validateSubjectAltName walks up
// to this count. No assertion checks this one.
const unsigned int CCertSCEPEnroller::sm_nValidSubjectAltNameSchemes = 7;

namespace {

static_assert(sizeof(CCertSCEPEnroller::sm_AttrToNIDTable) / sizeof(CCertSCEPEnroller::AttrToNID) == 16);

// Outside texts reach the log cut to this length.
constexpr int LOGGED_TEXT_CHARS = 256;

}  // namespace

// In FIPS mode the request digest is SHA-256, otherwise SHA-1. The cipher is triple DES in both
// cases.
CCertSCEPEnroller::CCertSCEPEnroller()
    : m_digest(CFipsVerifier::FipsModeOn() ? SCEP_HASH_SHA256 : SCEP_HASH_SHA1), m_cipher(SCEP_CIPHER_DES3)
{
}

CCertSCEPEnroller::~CCertSCEPEnroller()
{
    scep_request_destroy(m_request);
    scep_peer_destroy(m_peer);
    scep_cert_bundle_destroy(m_caBundle);
}

void CCertSCEPEnroller::ClearDistName()
{
    m_subject.reset();
}

// Splits at the first '=' only, so "CN=a=b" gives the name "CN" and the value "a=b". Text without
// '=' gives CERTSCEPENROLLER_ERROR_UNKNOWN.
long CCertSCEPEnroller::AddDistNameAttribute(const std::string& text)
{
    const std::size_t equals = text.find('=');
    if (text.empty() || equals == std::string::npos) return CERTSCEPENROLLER_ERROR_UNKNOWN;
    return AddDistNameAttribute(text.substr(0, equals), text.substr(equals + 1));
}

long CCertSCEPEnroller::AddDistNameAttribute(const std::string& name, const std::string& value)
{
    // The subject name is made on first use. ClearDistName drops it, so the next attribute starts
    // a fresh name.
    if (!m_subject) {
        m_subject.reset(X509_NAME_new());
        if (!m_subject) {
            VX_LOG_ERROR("X509_NAME_new failed");
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
        }
    }
    int nid = NID_undef;
    // The name lookup ignores case, so "cn" and "CN" match the same row. "ST" and "SP" both give
    // the state or province attribute.
    for (unsigned int i = 0; i < sm_nAttrToNID; ++i) {
        if (strcasecmp(sm_AttrToNIDTable[i].name, name.c_str()) == 0) {
            nid = sm_AttrToNIDTable[i].nid;
            break;
        }
    }
    if (nid == NID_undef) return CERTSCEPENROLLER_ERROR_UNKNOWN;
    // Location -1 appends the entry at the end, and set 0 gives it its own RDN. Entries therefore
    // appear in the order they are added, and a repeated name adds a second entry.
    const int rc = X509_NAME_add_entry_by_NID(m_subject.get(), nid, MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(value.data()),
                                              static_cast<int>(value.size()), -1, 0);
    if (rc != 1) {
        VX_LOG_ERROR("X509_NAME_add_entry_by_NID failed: %d", rc);
        ERR_clear_error();
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::AddDistNameAttributes(const std::string& list)
{
    // Without a comma the text goes through unchanged, with no whitespace trimming.
    if (list.find(',') == std::string::npos) {
        const long rc = AddDistNameAttribute(list);
        if (rc != CERTSCEPENROLLER_SUCCESS) VX_LOG_RC('E', "AddDistNameAttribute", rc);
        return rc;
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = list.find(',', at);
        // Each piece between commas is trimmed, so "CN=a, O=b" adds "CN=a" and then "O=b". Values
        // cannot contain commas. A trailing comma ends in an empty piece, which fails after the
        // earlier attributes were already added.
        const std::string piece = CStringUtils::removeLeadingAndTrailingWhitespaces(
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        const long rc = AddDistNameAttribute(piece);
        if (rc != CERTSCEPENROLLER_SUCCESS) {
            VX_LOG_RC('E', "AddDistNameAttribute", rc);
            return rc;
        }
        if (comma == std::string::npos) return CERTSCEPENROLLER_SUCCESS;
        at = comma + 1;
    }
}

long CCertSCEPEnroller::GetDistNameDER(std::vector<unsigned char>& der) const
{
    if (!m_subject) return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    long rc = 0;
    CCertDistName name(rc, m_subject.get());
    if (rc != 0) {
        VX_LOG_RC('E', "CCertDistName", rc);
        return rc;
    }
    rc = name.GetDER(der);
    if (rc != 0) VX_LOG_RC('E', "CCertDistName::GetDER", rc);
    return rc;
}

long CCertSCEPEnroller::SetDistNameDER(const std::vector<unsigned char>& der)
{
    if (der.empty()) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    long rc = 0;
    // m_subject is replaced only after the DER decodes. The name GetName hands back is then taken
    // over as owned.
    CCertDistName name(rc, der);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertDistName", rc);
        return rc;
    }
    X509_NAME* decoded = nullptr;
    rc = name.GetName(decoded);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertDistName::GetName", rc);
        return rc;
    }
    m_subject.reset(decoded);
    return CERTSCEPENROLLER_SUCCESS;
}

void CCertSCEPEnroller::SetChallengePW(const std::string& password)
{
    m_challengePassword = SecureString<std::string>(password);
}

void CCertSCEPEnroller::SetCADomain(const std::string& domain)
{
    m_caDomain = domain;
}

void CCertSCEPEnroller::SetCAFingerprint(const std::string& fingerprint)
{
    m_caFingerprint = fingerprint;
}

void CCertSCEPEnroller::SetAccessControl(bool accessControl)
{
    // Stored as a one-character string holding 1 or 0, not as a flag.
    m_accessControl.assign(1, static_cast<char>(accessControl ? 1 : 0));
}

void CCertSCEPEnroller::SetPendingRetryDelay(unsigned int delayMs)
{
    m_pendingRetryDelayMs = delayMs;
}

// The size is not checked here. generatePrivateKey refuses anything below MIN_KEY_SIZE_BITS when
// the request is built.
void CCertSCEPEnroller::SetKeySize(int bits)
{
    m_keySize = bits;
}

void CCertSCEPEnroller::SetGetCACertCheckExemption(bool exempt)
{
    m_getCACertCheckExemption = exempt;
}

long CCertSCEPEnroller::SetProxy(const std::string& host, unsigned short port, const std::string& user,
                                 const std::string& password)
{
    // Needs the peer that Initialize makes, so the proxy can only be set after Initialize.
    if (m_peer == nullptr) return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    const int rc = scep_peer_proxy_set(m_peer, host.c_str(), port, user.c_str(), password.c_str());
    if (rc != SCEP_OK) {
        VX_LOG_ERROR("scep_peer_proxy_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::SetSubjectAltName(const std::string& text)
{
    const long rc = validateSubjectAltName(text);
    if (rc != CERTSCEPENROLLER_SUCCESS) {
        VX_LOG_RC('E', "CCertSCEPEnroller::validateSubjectAltName", rc);
        return rc;
    }
    m_subjectAltName = text;
    return CERTSCEPENROLLER_SUCCESS;
}

// Bit 0x2 puts "critical" first. The other bits add their names in the fixed order of the table
// below. For example, 0x7 gives "critical,digitalSignature,keyEncipherment", and 0 gives an empty
// string.
void CCertSCEPEnroller::SetKeyUsage(unsigned int bits)
{
    m_keyUsage.clear();
    if ((bits & 0x2) != 0) m_keyUsage = "critical";
    const std::pair<unsigned int, const char*> usages[] = {
        {0x1, "digitalSignature"}, {0x8, "nonRepudiation"}, {0x4, "keyEncipherment"}, {0x10, "dataEncipherment"}};
    for (const auto& [bit, name] : usages) {
        if ((bits & bit) == 0) continue;
        if (!m_keyUsage.empty()) m_keyUsage += ",";
        m_keyUsage += name;
    }
}

// Every comma-separated entry must start with one of the listed schemes followed by ':'. The
// comparison is case-sensitive, so "dns:x" is refused. An entry that comes out empty, as in empty
// text, is refused too.
long CCertSCEPEnroller::validateSubjectAltName(const std::string& text) const
{
    TTokenParser<char> parser(text);
    std::string entry;
    bool more = true;
    while (more) {
        if (!parser.NextToken(entry, ",")) {
            more = false;
            if (!parser.RestOfStr(entry)) entry.clear();
        }
        if (entry.empty()) {
            VX_LOG_ERROR("Malformed Subject Alt Name: \"%.*s\"", LOGGED_TEXT_CHARS, text.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        bool known = false;
        for (unsigned int i = 0; i < sm_nValidSubjectAltNameSchemes && !known; ++i) {
            const std::string scheme = std::string(sm_ValidSubjectAltNameSchemes[i]) + ":";
            known = entry.compare(0, scheme.size(), scheme) == 0;
        }
        if (!known) {
            VX_LOG_ERROR("Invalid Subject Alt Name: \"%.*s\"", LOGGED_TEXT_CHARS, text.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
    }
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::Initialize(const std::string& url)
{
    // The state goes back to the start before anything else, even if a later step fails.
    m_state = STATE_NOTHING_SENT;
    COpensslUtility::InitOpenSSL(true);
    int rc = scep_init();
    if (rc != SCEP_OK) {
        VX_LOG_ERROR("scep_init failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    scep_peer* peer = scep_url_to_peer(url.c_str());
    if (peer == nullptr) {
        VX_LOG_ERROR("scep_url_to_peer failed: %d", SCEP_FAIL);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_serverUrl = url;
    // The old peer is released only after the new URL has given a peer. A failure at logging setup
    // still leaves the new peer installed.
    scep_peer_destroy(m_peer);
    m_peer = peer;
    rc = scep_logging_set(SCEP_LOG_ERROR);
    if (rc != SCEP_OK) {
        VX_LOG_RC('E', "scep_logging_set", CERTSCEPENROLLER_ERROR_UNEXPECTED);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::generatePrivateKey()
{
    if (m_keySize < MIN_KEY_SIZE_BITS) {
        VX_LOG_ERROR("RSA key size %d refused: at least %d bits", m_keySize, MIN_KEY_SIZE_BITS);
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // The key is attached to the request first. It is kept in m_keyPair only once that succeeds.
    vxossl::PKeyPtr key(rsa_keypair_new(m_keySize));
    if (!key) {
        VX_LOG_ERROR("rsa_keypair_new: SCEP error: %d", SCEP_FAIL);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    const int rc = scep_request_p7_siginfo_set(m_request, key.get(), nullptr);
    if (rc != SCEP_OK) {
        VX_LOG_ERROR("scep_request_p7_siginfo_set: SCEP error: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_keyPair = std::move(key);
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::generatePKCS10()
{
    // Without a challenge password, the literal "none" is sent in its place.
    const char* password = m_challengePassword.length() > 0 ? m_challengePassword.c_str() : "none";
    vxossl::Owner<X509_REQ, X509_REQ_free> request(p10_enrollment_request_new(
        m_keyPair.get(), m_digest, m_subject.get(), password, nullptr, m_keyUsage.c_str(), nullptr, nullptr, 0,
        false, m_subjectAltName.empty() ? nullptr : m_subjectAltName.c_str()));
    if (!request) {
        VX_LOG_ERROR("p10_enrollment_request_new: SCEP error: %d", SCEP_FAIL);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // The request gets a duplicate while m_pkcs10 keeps the original. The duplicate is freed here
    // only when handing it over fails.
    X509_REQ* copy = X509_REQ_dup(request.get());
    const int rc = copy != nullptr ? scep_request_p10_request_set(m_request, copy) : SCEP_FAIL;
    if (rc != SCEP_OK) {
        X509_REQ_free(copy);
        VX_LOG_ERROR("scep_request_p10_request_set: SCEP error: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_pkcs10 = std::move(request);
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::wrapRequest(int messageType, std::string& request)
{
    const int rc = scep_request_p7_wrap(m_request, messageType);
    if (rc != SCEP_OK) {
        // A failure to wrap the first enrollment message gives CERTSCEPENROLLER_ERROR_UNEXPECTED.
        // A failure to wrap a poll gives CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED.
        if (messageType == SCEP_MSG_PKCSREQ) {
            VX_LOG_ERROR("scep_request_p7_wrap failed: %d", rc);
            return CERTSCEPENROLLER_ERROR_UNEXPECTED;
        }
        VX_LOG_ERROR("scep_request_p7_wrap failed.");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    // Wraps the signed and encrypted message bytes from the request into an HTTP request for the
    // peer.
    request = scep_pkcs_create_msg(m_peer, m_request->p7.data(), m_request->p7.size());
    if (request.empty()) {
        VX_LOG_ERROR("scep_pkcs_create_msg failed");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    return CERTSCEPENROLLER_SUCCESS;
}

// Builds the next outgoing request from the state. At the start it asks for the CA certificates.
// After the CA is accepted, it builds a new request, key and PKCS#10 and sends the enrollment.
// While pending, it polls with the same request. m_state advances only after a path is extracted,
// so a failed call can be repeated. Repeating it after CA acceptance makes a new key.
long CCertSCEPEnroller::GetRequestData(std::string& path)
{
    if (m_peer == nullptr) return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    std::string request;
    int nextState = m_state;
    long rc = CERTSCEPENROLLER_SUCCESS;
    switch (m_state) {
    case STATE_NOTHING_SENT:
        request = scep_GetCaCert_create_msg(m_peer, m_caDomain.empty() ? nullptr : m_caDomain.c_str());
        if (request.empty()) {
            VX_LOG_ERROR("scep_GetCaCert_create_msg failed");
            return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
        }
        nextState = STATE_GETCACERT_SENT;
        break;
    case STATE_CACERT_ACCEPTED: {
        if (!m_subject) {
            VX_LOG_ERROR("no subject name for the certificate request");
            return CERTSCEPENROLLER_ERROR_NULL_POINTER;
        }
        scep_request_destroy(m_request);
        m_request = scep_request_new(m_digest, m_cipher, m_caBundle);
        if (m_request == nullptr) {
            VX_LOG_ERROR("scep_request_new failed: %d", SCEP_FAIL);
            return CERTSCEPENROLLER_ERROR_UNEXPECTED;
        }
        rc = generatePrivateKey();
        if (rc != CERTSCEPENROLLER_SUCCESS) {
            VX_LOG_RC('E', "CCertSCEPEnroller::generatePrivateKey", rc);
            return rc;
        }
        rc = generatePKCS10();
        if (rc != CERTSCEPENROLLER_SUCCESS) {
            VX_LOG_RC('E', "CCertSCEPEnroller::generatePKCS10", rc);
            return rc;
        }
        rc = wrapRequest(SCEP_MSG_PKCSREQ, request);
        if (rc != CERTSCEPENROLLER_SUCCESS) return rc;
        nextState = STATE_CERT_REQUEST_SENT;
        break;
    }
    case STATE_PENDING:
        if (m_request == nullptr) return CERTSCEPENROLLER_ERROR_NULL_POINTER;
        rc = wrapRequest(SCEP_MSG_GETCERTINITIAL, request);
        if (rc != CERTSCEPENROLLER_SUCCESS) return rc;
        nextState = STATE_CERT_REQUEST_SENT;
        break;
    // In other states the request stays empty, and convertHTTPtoRequest then refuses it with
    // CERTSCEPENROLLER_ERROR_BAD_PARAMETER.
    default:
        break;
    }
    rc = convertHTTPtoRequest(request, path);
    if (rc != CERTSCEPENROLLER_SUCCESS) {
        VX_LOG_RC('E', "CCertSCEPEnroller::convertHTTPtoRequest", rc);
        return rc;
    }
    m_state = nextState;
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::convertHTTPtoRequest(const std::string& request, std::string& path) const
{
    if (request.empty()) return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    // Takes the first space-separated token that starts with '/'. For example, "GET
    // /x?operation=GetCACert HTTP/1.0" gives "/x?operation=GetCACert".
    TTokenParser<char> parser(request);
    std::string piece;
    bool more = true;
    while (more) {
        if (!parser.NextToken(piece, " ")) {
            more = false;
            if (!parser.RestOfStr(piece)) break;
        }
        if (!piece.empty() && piece[0] == '/') {
            path = piece;
            return CERTSCEPENROLLER_SUCCESS;
        }
    }
    return CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST;
}

long CCertSCEPEnroller::convertResponsetoHTTP(const unsigned char* body, std::size_t length, const std::string& headers,
                                              std::vector<char>& answer) const
{
    // The headers must end with an empty line, in either line-ending style, because the body is
    // appended straight after them.
    const bool headersEnd = CStringUtils::endsWith(headers, "\n\n") || CStringUtils::endsWith(headers, "\r\n\r\n");
    if (body == nullptr || length == 0 || headers.empty() || !headersEnd ||
        length + headers.size() > SCEP_MAX_RESPONSE_BYTES)
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    // The reply parser gets the headers followed by the body in one buffer.
    answer.assign(headers.begin(), headers.end());
    answer.insert(answer.end(), reinterpret_cast<const char*>(body), reinterpret_cast<const char*>(body) + length);
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::validateCAThumbPrint(const scep_cert_bundle* bundle) const
{
    const X509* ca = scep_cacert_get(bundle);
    const std::string sha1 = scep_cert_fingerprint(ca, SCEP_HASH_SHA1);
    const std::string sha256 = scep_cert_fingerprint(ca, SCEP_HASH_SHA256);
    // Only a CA the user named is trusted: an enrollment without an expected thumbprint would
    // hand the new key's certificate request to whoever answered.
    if (!m_caFingerprint.empty() && (m_caFingerprint == sha1 || m_caFingerprint == sha256))
        return CERTSCEPENROLLER_SUCCESS;
    VX_LOG_ERROR("CA certificate thumbprint mismatch: expected %.*s, SHA1 %s, SHA256 %s", LOGGED_TEXT_CHARS,
                 m_caFingerprint.empty() ? "(none)" : m_caFingerprint.c_str(), sha1.empty() ? "N/A" : sha1.c_str(),
                 sha256.empty() ? "N/A" : sha256.c_str());
    return CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
}

long CCertSCEPEnroller::ProcessResponse(const unsigned char* body, std::size_t length, const std::string& headers,
                                        int& retryDelayMs)
{
    http_reply reply;
    long rc = convertResponsetoHTTP(body, length, headers, reply.raw);
    if (rc != CERTSCEPENROLLER_SUCCESS) {
        VX_LOG_RC('E', "CCertSCEPEnroller::convertResponsetoHTTP", rc);
        return rc;
    }
    // Set only after the input checks pass. -1 means no further request. 0 means the next request
    // can go out at once. A positive value is the pending wait.
    retryDelayMs = -1;
    switch (m_state) {
    case STATE_GETCACERT_SENT: {
        // A missing bundle, or one without a CA certificate, is destroyed here. Any other bundle
        // passes to acceptCABundle, which owns it from then on.
        scep_cert_bundle* bundle = scep_GetCaCert_analyze_response_with_check_policy(&reply, m_getCACertCheckExemption);
        if (bundle == nullptr || scep_cacert_get(bundle) == nullptr) {
            scep_cert_bundle_destroy(bundle);
            VX_LOG_ERROR("scep_exchange_GetCaCert failed: %d", SCEP_FAIL);
            return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
        }
        rc = acceptCABundle(bundle);
        if (rc == CERTSCEPENROLLER_SUCCESS) retryDelayMs = 0;
        return rc;
    }
    case STATE_CERT_REQUEST_SENT: {
        if (m_request == nullptr) {
            VX_LOG_ERROR("SCEP request is NULL");
            return CERTSCEPENROLLER_ERROR_NULL_POINTER;
        }
        // A positive result is the payload length, used to bound the unwrap.
        const long payload = scep_analyze_http_response(&reply, m_request->kind);
        if (payload <= 0) {
            VX_LOG_ERROR("scep_analyze_http_response failed");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        const int unwrapped =
            pkcs7_unwrap_and_verify(reply.payload(), static_cast<std::size_t>(payload), &m_request->reply, m_request);
        if (unwrapped != SCEP_OK) {
            VX_LOG_RC_MSG('E', "pkcs7_unwrap_and_verify", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Failed to decode pkcs7");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        switch (m_request->reply.pkiStatus) {
        case SCEP_PKISTATUS_SUCCESS: {
            X509* issued = scep_enrollment_analyze_response(m_request);
            // A duplicate is kept, so m_issuedCert owns its own certificate, separate from the
            // request.
            X509* copy = issued != nullptr ? X509_dup(issued) : nullptr;
            if (copy == nullptr) {
                VX_LOG_ERROR("scep_enrollment_analyze_response: cert is NULL");
                return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
            }
            m_issuedCert.reset(copy);
            m_state = STATE_CERT_RECEIVED;
            return CERTSCEPENROLLER_SUCCESS;
        }
        case SCEP_PKISTATUS_PENDING:
            // Polling is supported only on mobile platforms. Elsewhere a pending answer ends the
            // enrollment with CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED.
            if (IsOsType_Mobile()) {
                retryDelayMs = static_cast<int>(m_pendingRetryDelayMs);
                m_state = STATE_PENDING;
                return CERTSCEPENROLLER_SUCCESS;
            }
            VX_LOG_ERROR("pkcs7_unwrap_and_verify: Unsupported SCEP polling mode detected");
            return CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED;
        default:
            VX_LOG_RC_MSG('E', "pkcs7_unwrap_and_verify", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                          "Failure code returned by CA");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
    }
    default:
        VX_LOG_ERROR("Invalid SCEP enrollment state: %d", m_state);
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
}

long CCertSCEPEnroller::GetPKCS12(const std::string& password, std::vector<unsigned char>& out)
{
    if (m_caBundle == nullptr) return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    if (!m_issuedCert || !m_keyPair) {
        VX_LOG_ERROR("no issued certificate to put in a PKCS#12");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // The stack holds the bundle's own certificates, not copies. Only those that X509_check_ca
    // accepts as CAs are added.
    ScepBorrowedStackPtr cas(sk_X509_new_null());
    if (!cas) {
        VX_LOG_ERROR("sk_X509_new_null");
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    STACK_OF(X509)* bundle = scep_cert_bundle_sk(m_caBundle);
    for (int i = 0; i < sk_X509_num(bundle); ++i) {
        X509* certificate = sk_X509_value(bundle, i);
        if (X509_check_ca(certificate) != 0 && sk_X509_push(cas.get(), certificate) <= 0) {
            VX_LOG_ERROR("sk_X509_new_null");
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
        }
    }
    // No friendly name is given, and the zero algorithm and iteration arguments ask OpenSSL for
    // its defaults.
    vxossl::Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, m_keyPair.get(), m_issuedCert.get(), cas.get(),
                                        0, 0, 0, 0, 0));
    if (!p12) {
        scep_log_openssl_err();
        VX_LOG_ERROR("PKCS12_create: p12 is NULL");
        ERR_clear_error();
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    if (!vxossl::EncodeDer(p12.get(), [](const PKCS12* p, unsigned char** o) { return i2d_PKCS12(const_cast<PKCS12*>(p), o); },
                           out)) {
        scep_log_openssl_err();
        VX_LOG_ERROR("i2d_PKCS12 failed");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::GetCAFingerprint(std::string& fingerprint) const
{
    const X509* ca = scep_cacert_get(m_caBundle);
    if (ca == nullptr) return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    // Reports the SHA-1 fingerprint only, although validateCAThumbPrint also accepts SHA-256.
    fingerprint = scep_cert_fingerprint(ca, SCEP_HASH_SHA1);
    if (fingerprint.empty()) {
        VX_LOG_RC_MSG('E', "scep_cert_fingerprint", CERTSCEPENROLLER_ERROR_UNEXPECTED, "failed getting fingerprint");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return CERTSCEPENROLLER_SUCCESS;
}

long CCertSCEPEnroller::getCACerts()
{
    if (m_peer == nullptr) return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    // Fetches the CA certificates in one blocking exchange, instead of the request and response
    // pair of GetRequestData and ProcessResponse.
    scep_cert_bundle* bundle = scep_exchange_GetCaCert(m_peer, m_caDomain.empty() ? nullptr : m_caDomain.c_str());
    if (bundle == nullptr) {
        VX_LOG_ERROR("scep_exchange_GetCaCert failed: %d", SCEP_FAIL);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return acceptCABundle(bundle);
}

// Takes ownership of bundle in every case. A bundle whose CA fails the thumbprint check is
// destroyed. An accepted one replaces the previous bundle and moves the state on to building the
// enrollment request.
long CCertSCEPEnroller::acceptCABundle(scep_cert_bundle* bundle)
{
    const long rc = validateCAThumbPrint(bundle);
    if (rc != CERTSCEPENROLLER_SUCCESS) {
        scep_cert_bundle_destroy(bundle);
        VX_LOG_RC('E', "CCertSCEPEnroller::validateCAThumbPrint", rc);
        return rc;
    }
    scep_cert_bundle_destroy(m_caBundle);
    m_caBundle = bundle;
    m_state = STATE_CACERT_ACCEPTED;
    return CERTSCEPENROLLER_SUCCESS;
}
