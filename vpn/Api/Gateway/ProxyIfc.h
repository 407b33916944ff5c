// ProxyIfc: one proxy server as the API knows it, with the user's proxy credentials kept
// encrypted. Part of the secure-gateway exchange in vpn/Api/Gateway; passed between transport, agent link,
// connection record and downloader arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IDataCrypt.h"
#include "Utility/SecureString.h"

class CDnldrArgsTlv;
class CStartParameters;
class ConnectPromptInfo;

// The kind of authentication a proxy asks for. Any other value asks for no credential fields.
enum ProxyType : std::uint32_t
{
    ProxyType_Basic = 0,
    ProxyType_Ntlm = 1,
    ProxyType_None = 3,  // direct connection
};

// Credentials exist in the clear only in UnprotectedCredential temporaries: inside the object
// each is the protected form (session key, own IDataCrypt) of the text with its terminating NUL,
// and an empty blob stands for "no value". Every data-protection object uses the one process
// session key, so a copy made on another object decrypts the same bytes.
// No lock: used by one thread at a time; threads exchange copies.
class ProxyIfc
{
public:
    // A plain credential: wipes its characters when it is released or replaced.
    using UnprotectedCredential = SecureString<std::string>;

    static const std::string ContinueTag;     // "Continue"
    static const std::string HostDataTag;     // "proxyhostdata"
    static const std::string UserTag;         // "proxyuser"
    static const std::string PswdTag;         // "proxypswd"
    static const std::string AuthorityTag;    // "proxyauthority"
    static const std::string RealmTag;        // "proxyrealm"
    static const std::string UserLabel;       // "Proxy User:"
    static const std::string PswdLabel;       // "Proxy Password:"
    static const std::string AuthorityLabel;  // "Domain/Authority:"
    static const std::string DefaultMessage;  // "Please enter the requested proxy credentials."

    // Without a key manager the object has no data protection (logged): setters then store
    // nothing and succeed, getters give empty texts and null blobs.
    ProxyIfc(ProxyType proxyType, bool agentRequest);
    ProxyIfc(const ProxyIfc& other);
    ProxyIfc& operator=(const ProxyIfc& other);
    virtual ~ProxyIfc();

    const std::string& getProxyHost() const { return m_host; }
    void setProxyHost(const std::string& host) { m_host = host; }
    const std::string& getProxyPort() const { return m_port; }
    void setProxyPort(const std::string& port) { m_port = port; }
    ProxyType getProxyType() const { return m_proxyType; }
    void setProxyType(ProxyType proxyType) { m_proxyType = proxyType; }
    const std::string& getProxyRealm() const { return m_realm; }
    void setProxyRealm(const std::string& realm) { m_realm = realm; }
    const std::string& getProxyMessage() const { return m_message; }
    // An empty text keeps the current message.
    void setProxyMessage(const std::string& message);
    bool isAgentRequest() const { return m_agentRequest; }
    void setAgentRequest(bool agentRequest) { m_agentRequest = agentRequest; }
    bool hasDataProtection() const { return m_dataCrypt != nullptr; }

    // Encrypt and store; 0 without data protection, else 0 or the failing IDataCrypt code
    // (logged; the blob is then empty or incomplete).
    [[nodiscard]] long setProxyUser(const std::string& user);
    [[nodiscard]] long setProxyPswd(const std::string& password);
    [[nodiscard]] long setProxyAuthority(const std::string& authority);

    // The decrypted text; empty when nothing is stored or decryption fails (logged).
    UnprotectedCredential getProxyUser() const;
    UnprotectedCredential getProxyPswd() const;
    UnprotectedCredential getProxyAuthority() const;

    // The protected bytes and their count in length. An empty blob is first filled with the
    // protected empty text. Null (length 0) without data protection or when that fails. The
    // bytes stay owned by the object and valid until its next change.
    const unsigned char* getEncryptedProxyUser(unsigned int& length);
    const unsigned char* getEncryptedProxyPswd(unsigned int& length);
    const unsigned char* getEncryptedProxyAuthority(unsigned int& length);

    // Host, and ":" + port when there is a port.
    std::string getProxyHostData() const;
    // NTLM with an authority: authority + "\" + user; otherwise the user.
    UnprotectedCredential getProxyQualifiedUser() const;

    // Turns prompt into the proxy-credentials question (its message kept when not empty).
    void setConnectPromptInfo(ConnectPromptInfo& prompt) const;
    void configureBasicProxy(ConnectPromptInfo& prompt) const;
    void configureNtlmProxy(ConnectPromptInfo& prompt) const;
    // Takes the user's answers from the "proxyuser", "proxypswd" and "proxyauthority" entries;
    // failures are logged by the setters and do not stop the walk.
    void transferFromConnectPromptInfo(const ConnectPromptInfo& prompt);
    // Takes the proxy of the start parameters. An empty proxy host changes nothing. An absent
    // attribute counts as empty; any other getter failure (logged) ends it with that code.
    [[nodiscard]] long transferFromStartParams(const CStartParameters& params);
    // Puts every non-empty value into the downloader arguments, credentials decrypted (the
    // downloader reads them plain; the message travels only over the authenticated agent link).
    [[nodiscard]] long transferToDnldrArgsTlv(CDnldrArgsTlv& args) const;

    // Decrypts one blob with a data-protection object of its own. Zero length or no blob:
    // GLOBAL_ERROR_BAD_PARAMETER; otherwise 0 or the failing code (logged).
    [[nodiscard]] static long getUnencryptedProxyString(unsigned int length, const unsigned char* blob,
                                                        UnprotectedCredential& out);

private:
    void createCrypto();
    [[nodiscard]] long setEncrypted(const std::string& text, std::vector<unsigned char>& blob);
    // setEncrypted for a setter: 0 without data protection, a failure logged.
    [[nodiscard]] long storeCredential(const std::string& text, std::vector<unsigned char>& blob);
    [[nodiscard]] long getDecrypted(const std::vector<unsigned char>& blob, UnprotectedCredential& out) const;
    UnprotectedCredential decrypted(const std::vector<unsigned char>& blob) const;
    const unsigned char* encryptedBytes(std::vector<unsigned char>& blob, unsigned int& length);
    void addHeaderLine(ConnectPromptInfo& prompt, const std::string& name, const char* labelText,
                       const std::string& value) const;

    ProxyType m_proxyType;
    bool m_agentRequest;
    std::string m_host;
    std::string m_port;
    std::string m_realm;
    std::string m_message;
    std::vector<unsigned char> m_encryptedUser;
    std::vector<unsigned char> m_encryptedPswd;
    std::vector<unsigned char> m_encryptedAuthority;
    DataCryptPtr m_dataCrypt;
};
