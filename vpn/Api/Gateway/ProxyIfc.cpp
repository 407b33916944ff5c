// ProxyIfc: proxy settings with encrypted credentials, the proxy-credentials question and the
// transfers from start parameters and into downloader arguments. Part of vpn/Api/Gateway.
#include "Gateway/ProxyIfc.h"

#include <list>

#include "CDataCrypt.h"
#include "CStartParameters.h"
#include "Public/ConnectPromptInfo.h"
#include "Logging/CAppLog.h"
#include "Public/PromptEntry.h"
#include "Gateway/ReadTlvBytes.h"
#include "ResultCodes.h"
#include "TLV/CDnldrArgsTlv.h"
#include "i18n/MsgCatalog.h"

const std::string ProxyIfc::ContinueTag = "Continue";
const std::string ProxyIfc::HostDataTag = "proxyhostdata";
const std::string ProxyIfc::UserTag = "proxyuser";
const std::string ProxyIfc::PswdTag = "proxypswd";
const std::string ProxyIfc::AuthorityTag = "proxyauthority";
const std::string ProxyIfc::RealmTag = "proxyrealm";
const std::string ProxyIfc::UserLabel = "Proxy User:";
const std::string ProxyIfc::PswdLabel = "Proxy Password:";
const std::string ProxyIfc::AuthorityLabel = "Domain/Authority:";
const std::string ProxyIfc::DefaultMessage = "Please enter the requested proxy credentials.";

namespace {

std::string translatedText(const char* msgid)
{
    std::string text;
    MsgCatalog::getMessage(msgid, text);
    return text;
}

// out takes the pointer even when rc is nonzero, so the caller decides from rc and from out
// whether there is an object to use.
long makeDataCrypt(DataCryptPtr& out)
{
    IDataCrypt* crypt = nullptr;
    const long rc = CDataCrypt::CreateDataCrypt(crypt);
    out.reset(crypt);
    return rc;
}

// The text protected in blob, through crypt; the plain buffer is wiped before it is released.
long decryptText(IDataCrypt& crypt, const unsigned char* blob, unsigned int length,
                 ProxyIfc::UnprotectedCredential& out)
{
    char* plain = nullptr;
    unsigned int plainLength = 0;
    // The plain buffer is allocated by the data-protection object, so it must go back through
    // CryptMemFree rather than delete.
    long rc = crypt.DecryptStringAlloc(blob, length, plain, plainLength);
    if (rc != 0) {
        VX_LOG_RC('E', "CDataCrypt::DecryptStringAlloc", rc);
        return rc;
    }
    // A null buffer on success leaves out untouched; getUnencryptedProxyString resets out first
    // and decrypted() passes a fresh string, so out is empty then.
    if (plain != nullptr) out = ProxyIfc::UnprotectedCredential(plain);
    // A failed free is still returned as a failure even though out was already filled, and
    // decrypted() then discards that text.
    rc = crypt.CryptMemFree(plain, true);
    if (rc != 0) {
        VX_LOG_RC('E', "CDataCrypt::CryptMemFree", rc);
        return rc;
    }
    return 0;
}

}  // namespace

// The message starts as DefaultMessage, and createCrypto gives the object its own data-protection
// object; if that fails, hasDataProtection() is false and every credential setter stores nothing.
ProxyIfc::ProxyIfc(ProxyType proxyType, bool agentRequest)
    : m_proxyType(proxyType), m_agentRequest(agentRequest), m_message(DefaultMessage)
{
    createCrypto();
}

// The member initializers only give the members defined values; operator= then replaces every
// field, so a copy and its source end up equal apart from their data-protection objects.
ProxyIfc::ProxyIfc(const ProxyIfc& other) : m_proxyType(ProxyType_Basic), m_agentRequest(false)
{
    *this = other;
}

ProxyIfc& ProxyIfc::operator=(const ProxyIfc& other)
{
    if (this == &other) return *this;
    // Each copy creates its own IDataCrypt rather than sharing the source's. The blobs are then
    // copied byte for byte, which works because every data-protection object uses the same session
    // key.
    createCrypto();
    m_realm = other.m_realm;
    m_message = other.m_message;
    m_encryptedUser = other.m_encryptedUser;
    m_encryptedPswd = other.m_encryptedPswd;
    m_encryptedAuthority = other.m_encryptedAuthority;
    m_host = other.m_host;
    m_port = other.m_port;
    m_proxyType = other.m_proxyType;
    m_agentRequest = other.m_agentRequest;
    return *this;
}

ProxyIfc::~ProxyIfc() = default;

void ProxyIfc::createCrypto()
{
    // The old object is released before the new one is made, so a failed creation leaves
    // m_dataCrypt holding whatever makeDataCrypt stored, which is null when nothing was created.
    m_dataCrypt.reset();
    const long rc = makeDataCrypt(m_dataCrypt);
    if (rc != 0) VX_LOG_RC('E', "CDataCrypt", rc);
}

void ProxyIfc::setProxyMessage(const std::string& message)
{
    if (!message.empty()) m_message = message;
}

long ProxyIfc::setEncrypted(const std::string& text, std::vector<unsigned char>& blob)
{
    // The blob is cleared first so that every failure below leaves it empty, which the rest of the
    // class reads as "no value".
    blob.clear();
    if (m_dataCrypt == nullptr) return GLOBAL_ERROR_NOT_IMPLEMENTED;
    const auto* plain = reinterpret_cast<const unsigned char*>(text.c_str());
    // The terminating NUL is encrypted too, so "abc" encrypts 4 bytes and the empty text encrypts
    // 1.
    const auto plainLength = static_cast<unsigned int>(text.length() + 1);
    unsigned int needed = 0;
    // A call with a null buffer is a size query: the only accepted answer is
    // DATACRYPT_ERROR_INSUFFICIENT_BUFFER with needed set; any other code, 0 included, is reported
    // as GLOBAL_ERROR_UNEXPECTED.
    long rc = m_dataCrypt->EncryptData(plain, plainLength, nullptr, needed);
    if (rc != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        VX_LOG_RC('E', "CDataCrypt::EncryptData", rc);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    blob.resize(needed);
    rc = m_dataCrypt->EncryptData(plain, plainLength, blob.data(), needed);
    if (rc != 0) {
        VX_LOG_RC('E', "CDataCrypt::EncryptData", rc);
        blob.clear();
        return rc;
    }
    // The second call may report fewer bytes than the query did, so the blob is trimmed to what
    // was actually written.
    blob.resize(needed);
    return 0;
}

long ProxyIfc::getDecrypted(const std::vector<unsigned char>& blob, UnprotectedCredential& out) const
{
    if (m_dataCrypt == nullptr) return GLOBAL_ERROR_NOT_IMPLEMENTED;
    return decryptText(*m_dataCrypt, blob.data(), static_cast<unsigned int>(blob.size()), out);
}

ProxyIfc::UnprotectedCredential ProxyIfc::decrypted(const std::vector<unsigned char>& blob) const
{
    UnprotectedCredential text;
    // An empty blob means nothing is stored, so it returns empty text without decrypting.
    if (blob.empty()) return text;
    const long rc = getDecrypted(blob, text);
    if (rc != 0) {
        VX_LOG_RC('E', "ProxyIfc::getDecrypted", rc);
        // On failure the result is a fresh empty credential, never a partly decrypted text.
        return UnprotectedCredential();
    }
    return text;
}

long ProxyIfc::storeCredential(const std::string& text, std::vector<unsigned char>& blob)
{
    // Without data protection this returns success without storing anything, so callers cannot
    // tell that the value was dropped.
    if (m_dataCrypt == nullptr) return 0;
    const long rc = setEncrypted(text, blob);
    if (rc != 0) VX_LOG_RC('E', "ProxyIfc::setEncrypted", rc);
    return rc;
}

long ProxyIfc::setProxyUser(const std::string& user) { return storeCredential(user, m_encryptedUser); }
long ProxyIfc::setProxyPswd(const std::string& password) { return storeCredential(password, m_encryptedPswd); }
long ProxyIfc::setProxyAuthority(const std::string& authority)
{
    return storeCredential(authority, m_encryptedAuthority);
}

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyUser() const { return decrypted(m_encryptedUser); }
ProxyIfc::UnprotectedCredential ProxyIfc::getProxyPswd() const { return decrypted(m_encryptedPswd); }
ProxyIfc::UnprotectedCredential ProxyIfc::getProxyAuthority() const { return decrypted(m_encryptedAuthority); }

const unsigned char* ProxyIfc::encryptedBytes(std::vector<unsigned char>& blob, unsigned int& length)
{
    length = 0;
    if (m_dataCrypt == nullptr) return nullptr;
    // An unset credential is replaced by the protected empty text so that callers always get
    // bytes. This is why the getters are not const, and why the returned pointer lasts only until
    // the next change.
    if (blob.empty()) {
        const long rc = setEncrypted(std::string(), blob);
        if (rc != 0) {
            VX_LOG_RC('E', "ProxyIfc::setEncrypted", rc);
            return nullptr;
        }
    }
    length = static_cast<unsigned int>(blob.size());
    return blob.data();
}

const unsigned char* ProxyIfc::getEncryptedProxyUser(unsigned int& length)
{
    return encryptedBytes(m_encryptedUser, length);
}

const unsigned char* ProxyIfc::getEncryptedProxyPswd(unsigned int& length)
{
    return encryptedBytes(m_encryptedPswd, length);
}

const unsigned char* ProxyIfc::getEncryptedProxyAuthority(unsigned int& length)
{
    return encryptedBytes(m_encryptedAuthority, length);
}

// Host "px" with port "3128" gives "px:3128"; with an empty port it gives just "px".
std::string ProxyIfc::getProxyHostData() const { return m_port.empty() ? m_host : m_host + ":" + m_port; }

ProxyIfc::UnprotectedCredential ProxyIfc::getProxyQualifiedUser() const
{
    UnprotectedCredential user = getProxyUser();
    if (m_proxyType != ProxyType_Ntlm) return user;
    UnprotectedCredential qualified = getProxyAuthority();
    if (qualified.length() == 0) return user;
    qualified += "\\";
    qualified += user;
    return qualified;
}

void ProxyIfc::addHeaderLine(ConnectPromptInfo& prompt, const std::string& name, const char* labelText,
                             const std::string& value) const
{
    prompt.addPromptEntry(new PromptEntry(name, translatedText(labelText) + value, Prompt_Header, std::string()));
}

void ProxyIfc::setConnectPromptInfo(ConnectPromptInfo& prompt) const
{
    // The prompt's own message is saved before reset() and takes precedence; m_message is used
    // only when the prompt had none.
    const std::string kept = prompt.getMessage();
    prompt.reset();
    prompt.setMessage(kept.empty() ? m_message : kept);
    prompt.setAgentRequest(m_agentRequest);
    // Any other type, ProxyType_None included, adds no header or input entries: only the message,
    // the agent flag, the button and the prompt type.
    if (m_proxyType == ProxyType_Ntlm) {
        configureNtlmProxy(prompt);
    } else if (m_proxyType == ProxyType_Basic) {
        configureBasicProxy(prompt);
    }
    prompt.setSubmitButtonName(translatedText(ContinueTag.c_str()));
    prompt.setConnectPromptType(ConnectPrompt_Proxy);
}

void ProxyIfc::configureBasicProxy(ConnectPromptInfo& prompt) const
{
    // Both labels are message-catalog ids whose translation comes first, followed by the value.
    // Without a host the header label is "Proxy Credentials" and getProxyHostData() still supplies
    // the value.
    addHeaderLine(prompt, HostDataTag, m_host.empty() ? "Proxy Credentials" : "Proxy Server:   ",
                  getProxyHostData());
    if (!m_realm.empty()) addHeaderLine(prompt, RealmTag, "Proxy Realm:    ", m_realm);
    const UnprotectedCredential user = getProxyUser();
    // The stored user and password are offered as the entries' initial values, so a repeated
    // question shows the previous answers.
    prompt.addPromptEntry(new PromptEntry(UserTag, translatedText(UserLabel.c_str()), Prompt_Input, user));
    const UnprotectedCredential password = getProxyPswd();
    prompt.addPromptEntry(new PromptEntry(PswdTag, translatedText(PswdLabel.c_str()), Prompt_Password, password));
}

void ProxyIfc::configureNtlmProxy(ConnectPromptInfo& prompt) const
{
    // NTLM asks for everything Basic asks for, in the same order, plus the domain/authority entry
    // at the end.
    configureBasicProxy(prompt);
    const UnprotectedCredential authority = getProxyAuthority();
    prompt.addPromptEntry(
        new PromptEntry(AuthorityTag, translatedText(AuthorityLabel.c_str()), Prompt_Input, authority));
}

void ProxyIfc::transferFromConnectPromptInfo(const ConnectPromptInfo& prompt)
{
    // Entries are matched by name against UserTag, PswdTag and AuthorityTag, so renaming those
    // constants changes which answers are read back. A later entry with the same name overwrites
    // an earlier one.
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        const std::string& name = entry->getPromptName();
        if (name == UserTag) {
            (void)setProxyUser(entry->getTrueValue());
        } else if (name == PswdTag) {
            (void)setProxyPswd(entry->getTrueValue());
        } else if (name == AuthorityTag) {
            (void)setProxyAuthority(entry->getTrueValue());
        }
    }
}

long ProxyIfc::transferFromStartParams(const CStartParameters& params)
{
    // An absent attribute reads as an empty value.
    const auto present = [](long rc) { return rc == TLV_ERROR_NO_ATTRIBUTE ? 0 : rc; };

    std::string host;
    long rc = present(params.GetProxyHost(host));
    if (rc != 0) {
        VX_LOG_RC('E', "CStartParameters::GetProxyHost", rc);
        return rc;
    }
    // With no proxy host the call returns before any member changes, leaving the object exactly as
    // it was.
    if (host.empty()) return 0;
    std::string port;
    rc = present(params.GetProxyPort(port));
    if (rc != 0) {
        VX_LOG_RC('E', "CStartParameters::GetProxyPort", rc);
        return rc;
    }
    // Host and port are replaced only after both reads succeed. A failure further on returns with
    // them already replaced and the other fields still holding their earlier values.
    m_host = host;
    m_port = port;
    std::string text;
    rc = present(params.GetProxyRealm(text));
    if (rc != 0) {
        VX_LOG_RC('E', "CStartParameters::GetProxyRealm", rc);
        return rc;
    }
    m_realm = text;
    text.clear();
    rc = present(params.GetProxyMessage(text));
    if (rc != 0) {
        VX_LOG_RC('E', "CStartParameters::GetProxyMessage", rc);
        return rc;
    }
    // An empty or absent message keeps the current one, so the default text survives.
    setProxyMessage(text);
    std::uint16_t proxyType = 0;
    rc = present(params.GetProxyType(proxyType));
    if (rc != 0) {
        VX_LOG_RC('E', "CStartParameters::GetProxyType", rc);
        return rc;
    }
    // The number is cast without a range check; a value other than Basic or NTLM then yields a
    // question with no credential fields.
    m_proxyType = static_cast<ProxyType>(proxyType);

    // Each row ties a protected-form getter, a plain-form getter, the setter and the member blob
    // of one credential, so both passes below handle user, password and authority alike.
    struct Credential
    {
        long (CStartParameters::*getEncrypted)(unsigned int&, unsigned char*) const;
        const char* encryptedName;
        long (CStartParameters::*getPlain)(std::string&) const;
        const char* plainName;
        long (ProxyIfc::*set)(const std::string&);
        std::vector<unsigned char> ProxyIfc::*blob;
    };
    static const Credential credentials[] = {
        {&CStartParameters::GetProxyEnUser, "CStartParameters::GetProxyEnUser", &CStartParameters::GetProxyUser,
         "CStartParameters::GetProxyUser", &ProxyIfc::setProxyUser, &ProxyIfc::m_encryptedUser},
        {&CStartParameters::GetProxyEnPswd, "CStartParameters::GetProxyEnPswd", &CStartParameters::GetProxyPswd,
         "CStartParameters::GetProxyPswd", &ProxyIfc::setProxyPswd, &ProxyIfc::m_encryptedPswd},
        {&CStartParameters::GetProxyEnAuthority, "CStartParameters::GetProxyEnAuthority",
         &CStartParameters::GetProxyAuthority, "CStartParameters::GetProxyAuthority", &ProxyIfc::setProxyAuthority,
         &ProxyIfc::m_encryptedAuthority},
    };
    for (const Credential& credential : credentials) {
        std::vector<unsigned char> blob;
        // Read whole, whatever its size: a protected form cut short never decrypts.
        rc = present(ReadTlvBytes(params, credential.getEncrypted, blob));
        if (rc != 0) {
            VX_LOG_RC('E', credential.encryptedName, rc);
            return rc;
        }
        if (blob.empty()) continue;
        UnprotectedCredential plain;
        // The protected form is decrypted with a separate data-protection object and re-encrypted
        // by the setter with this object's. An undecryptable value ends the whole transfer with
        // its code.
        rc = getUnencryptedProxyString(static_cast<unsigned int>(blob.size()), blob.data(), plain);
        if (rc != 0) {
            VX_LOG_RC('E', "ProxyIfc::getUnencryptedProxyString", rc);
            return rc;
        }
        (void)(this->*credential.set)(plain);
    }
    // The plain forms only fill what the protected ones left empty.
    for (const Credential& credential : credentials) {
        // A credential that is already stored, whether from the first pass or from before this
        // call, is not overwritten by its plain form.
        if (!(this->*credential.blob).empty()) continue;
        UnprotectedCredential plain;
        rc = present((params.*credential.getPlain)(plain));
        if (rc != 0) {
            VX_LOG_RC('E', credential.plainName, rc);
            return rc;
        }
        // An empty plain value is skipped, so it never replaces a stored credential with the
        // protected empty text.
        if (plain.length() != 0) (void)(this->*credential.set)(plain);
    }
    return 0;
}

long ProxyIfc::transferToDnldrArgsTlv(CDnldrArgsTlv& args) const
{
    long rc = 0;
    if (!m_host.empty() && (rc = args.SetProxyHost(m_host)) != 0) {
        VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyHost", rc);
        return rc;
    }
    if (!m_port.empty() && (rc = args.SetProxyPort(m_port)) != 0) {
        VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyPort", rc);
        return rc;
    }
    if (!m_realm.empty()) {
        if ((rc = args.SetProxyRealm(m_realm)) != 0) {
            VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyRealm", rc);
            return rc;
        }
        // The proxy type is written only together with a realm; without a realm the arguments
        // carry no type at all.
        if ((rc = args.SetProxyType(static_cast<std::uint16_t>(m_proxyType))) != 0) {
            VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyType", rc);
            return rc;
        }
    }
    if (!m_message.empty() && (rc = args.SetProxyMessage(m_message)) != 0) {
        VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyMessage", rc);
        return rc;
    }
    // Each credential is decrypted here. An empty one, including one that fails to decrypt (logged
    // by decrypted()), is left out of the arguments.
    const UnprotectedCredential user = getProxyUser();
    if (user.length() != 0 && (rc = args.SetProxyUser(user)) != 0) {
        VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyUser", rc);
        return rc;
    }
    const UnprotectedCredential password = getProxyPswd();
    if (password.length() != 0 && (rc = args.SetProxyPassword(password)) != 0) {
        VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyPassword", rc);
        return rc;
    }
    const UnprotectedCredential authority = getProxyAuthority();
    if (authority.length() != 0 && (rc = args.SetProxyAuthority(authority)) != 0) {
        VX_LOG_RC('E', "CDnldrArgsTlv::SetProxyAuthority", rc);
        return rc;
    }
    return 0;
}

long ProxyIfc::getUnencryptedProxyString(unsigned int length, const unsigned char* blob, UnprotectedCredential& out)
{
    // out is emptied first, so every failure path, the parameter check included, leaves no earlier
    // text behind.
    out = UnprotectedCredential();
    if (length == 0 || blob == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    // Being static, this cannot use an instance's object and creates a temporary one for a single
    // decryption; a creation failure is returned before any decryption is tried.
    DataCryptPtr crypt;
    const long rc = makeDataCrypt(crypt);
    if (rc != 0) {
        VX_LOG_RC('E', "CDataCrypt", rc);
        return rc;
    }
    return decryptText(*crypt, blob, length, out);
}
