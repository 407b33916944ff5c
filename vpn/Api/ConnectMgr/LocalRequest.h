// LocalRequest: the passwords and PKCS#12 body of a certificate request that the connection
// manager handles itself (local-CA enrollment or a certificate-store password). Part of the
// connection manager in vpn/Api/ConnectMgr.
#pragma once

#include <cstdint>
#include <string>

#include "Utility/SecureString.h"

// Owned by ConnectMgr as its pending local request; used on the manager's worker thread only.
// The PKCS#12 body is borrowed from the per-connection record that received it.
class LocalRequest
{
public:
    enum RequestType : std::uint32_t
    {
        LOCAL_CA_ENROLLMENT = 0,     // the gateway's enrollment CA answers with a PKCS#12 body
        CERT_STORE_PASSWORD = 2,     // the store of a PKCS#12 certificate needs a password
    };

    explicit LocalRequest(RequestType type) : m_requestType(type) {}
    virtual ~LocalRequest() = default;
    LocalRequest(const LocalRequest&) = delete;
    LocalRequest& operator=(const LocalRequest&) = delete;

    // 1 while the answer handling still waits for the passwords; 0 once the user is asked again.
    std::uint32_t m_pending = 1;
    RequestType m_requestType;
    const unsigned char* m_pkcs12 = nullptr;
    std::uint32_t m_pkcs12Length = 0;
    SecureString<std::string> m_password;
    SecureString<std::string> m_certStorePassword;
};
