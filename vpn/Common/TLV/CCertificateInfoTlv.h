// CCertificateInfoTlv: the description of one client certificate (fingerprint, store, chain,
// smart-card location, multiple-certificate items) as a bare attribute list without IPC header.
// Part of the TLV layer in vpn/Common/TLV; messages carry its byte form in one data attribute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLV/CSmartTLV.h"

// Texts carry no terminator; numbers are host-order; booleans one byte. A Set adds an attribute
// (never replaces one) and readers see the first. Every Set and Get returns the accessor layer's
// code with 0 in place of TLV_ERROR_NO_MORE_DATA, and failures are logged where they happen. A
// plain value owned by its creator; not locked.
class CCertificateInfoTlv : public CSmartTLV
{
public:
    CCertificateInfoTlv() = default;
    // An empty record, then Assign(other); rc as Assign reports it.
    CCertificateInfoTlv(long& rc, const CCertificateInfoTlv& other);
    ~CCertificateInfoTlv() override;
    CCertificateInfoTlv(const CCertificateInfoTlv&) = delete;
    CCertificateInfoTlv& operator=(const CCertificateInfoTlv&) = delete;

    // Replaces this record by a copy of other through its byte form; an empty other gives
    // CERTIFICATEINFO_ERROR_NO_DATA and leaves this record unchanged.
    [[nodiscard]] long Assign(const CCertificateInfoTlv& other);
    // The byte form; an empty record gives CERTIFICATEINFO_ERROR_NO_DATA and an empty out.
    [[nodiscard]] long Serialize(std::vector<unsigned char>& out) const;
    // Empty input: success, the record unchanged; otherwise the record is replaced all-or-nothing.
    [[nodiscard]] long Deserialize(const std::vector<unsigned char>& in);
    // True exactly when attributes 4, 5, 6 and 9 are all present.
    bool IsSmartcardInfoPopulated() const;

    // 1: fingerprint of the certificate: SHA-1, upper-case hexadecimal
    [[nodiscard]] long SetThumbprint(const std::string& value);
    [[nodiscard]] long GetThumbprint(std::string& value) const;
    bool HasThumbprint() const;
    // 2: store kind (one CERT_STORE_* bit)
    [[nodiscard]] long SetCertStore(const std::uint32_t& value);
    [[nodiscard]] long GetCertStore(std::uint32_t& value) const;
    bool HasCertStore() const;
    // 3: certificates-only PKCS#7 (DER) of the certificate and its chain
    [[nodiscard]] long SetCertPKCS7(const std::vector<unsigned char>& value);
    [[nodiscard]] long GetCertPKCS7(std::vector<unsigned char>& value) const;
    bool HasCertPKCS7() const;
    // 4: key container name on the smart card
    [[nodiscard]] long SetContainerName(const std::string& value);
    [[nodiscard]] long GetContainerName(std::string& value) const;
    bool HasContainerName() const;
    // 5: cryptographic provider of the key
    [[nodiscard]] long SetProviderName(const std::string& value);
    [[nodiscard]] long GetProviderName(std::string& value) const;
    bool HasProviderName() const;
    // 6: type number of that provider
    [[nodiscard]] long SetProviderType(const std::uint64_t& value);
    [[nodiscard]] long GetProviderType(std::uint64_t& value) const;
    bool HasProviderType() const;
    // 7: the key is held on a smart card
    [[nodiscard]] long SetFromSmartcard(const bool& value);
    [[nodiscard]] long GetFromSmartcard(bool& value) const;
    bool HasFromSmartcard() const;
    // 9: smart-card reader
    [[nodiscard]] long SetReaderName(const std::string& value);
    [[nodiscard]] long GetReaderName(std::string& value) const;
    bool HasReaderName() const;
    // 10: "cert-store" of "client-cert-chain"
    [[nodiscard]] long SetCertStoreMultiCertAuth(const std::string& value);
    [[nodiscard]] long GetCertStoreMultiCertAuth(std::string& value) const;
    bool HasCertStoreMultiCertAuth() const;
    // 11: the chain (3) in Base64, the "client-cert" element
    [[nodiscard]] long SetCertBase64(const std::string& value);
    [[nodiscard]] long GetCertBase64(std::string& value) const;
    bool HasCertBase64() const;
    // 12: format of 11 ("pkcs7"), the "cert-format" attribute
    [[nodiscard]] long SetCertFormat(const std::string& value);
    [[nodiscard]] long GetCertFormat(std::string& value) const;
    bool HasCertFormat() const;
    // 13: Base64 signature over the multiple-certificate data
    [[nodiscard]] long SetCertAuthSignatureBase64(const std::string& value);
    [[nodiscard]] long GetCertAuthSignatureBase64(std::string& value) const;
    bool HasCertAuthSignatureBase64() const;
    // 14: hash algorithm of 13, "hash-algorithm-chosen"
    [[nodiscard]] long SetCertAuthSignatureHashAlg(const std::string& value);
    [[nodiscard]] long GetCertAuthSignatureHashAlg(std::string& value) const;
    bool HasCertAuthSignatureHashAlg() const;
    // 15: already presented in the TLS handshake
    [[nodiscard]] long SetCertExchangedViaProtocol(const bool& value);
    [[nodiscard]] long GetCertExchangedViaProtocol(bool& value) const;
    bool HasCertExchangedViaProtocol() const;
    // 16: key storage provider
    [[nodiscard]] long SetKSPName(const std::string& value);
    [[nodiscard]] long GetKSPName(std::string& value) const;
    bool HasKSPName() const;

private:
    static long MapNoMoreData(long rc) { return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc; }
};
