// Helpers of the certificate tests: DER from PEM files, byte patches, the openssl command as the
// reference the results are compared with, and client identities issued in process by OpenSSL.
// Part of tests/support.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "OpenSSLOwners.h"

namespace vxtest {

using Bytes = std::vector<unsigned char>;

// The DER of the first certificate of a PEM file; empty when it cannot be read.
Bytes PemCertificateToDer(const std::string& path);

// The certificate the DER holds, or null.
vxossl::X509Ptr X509FromDer(const Bytes& der);
// The first certificate of a PEM file, or null.
vxossl::X509Ptr X509FromPemFile(const std::string& path);

// Every certificate of a PEM file, in order, as DER; empty when none can be read.
std::list<Bytes> PemCertificatesToDer(const std::string& path);

// A whole file as bytes (empty when it cannot be read), and bytes written as a whole file.
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// The bytes with every occurrence of from replaced by to (of the same length).
Bytes ReplaceBytes(Bytes bytes, const std::string& from, const std::string& to);

// Runs a command line through the shell: what it printed on either stream (without the last
// line break) in output; false when it fails.
bool RunCommand(const std::string& command, std::string& output);
// The same for "openssl ARGUMENTS".
bool RunOpenssl(const std::string& arguments, std::string& output);

// The text after "=" of openssl's one-line answers ("SHA1 Fingerprint=AB:CD" gives "AB:CD").
std::string ValueAfterEquals(const std::string& line);

// Hexadecimal text without colons, in upper case.
std::string HexDigits(const std::string& text);

// A private key of keyKind ("rsa2048" or "ecP-256") kept in cacheDir under name and kind, made
// there on the first use: the certificates around it carry dates relative to each run, the key
// does not, and an RSA key costs more than everything else an identity needs. Null on failure.
vxossl::PKeyPtr CachedPrivateKey(const std::string& cacheDir, const std::string& name, const std::string& keyKind);

// A client certificate (version 3, serial 0x1000, SHA-256, client authentication) of key for
// subject ("/CN=alice"), issued by caCert with caKey, valid from notBefore to notAfter (seconds
// since 1970, UTC); the extensions a CA section "client" of the openssl command gives. Null on
// failure.
vxossl::X509Ptr IssueClientCertificate(X509* caCert, EVP_PKEY* caKey, EVP_PKEY* key, const std::string& subject,
                                       long long notBefore, long long notAfter);

// Writes a certificate or a key (PKCS#8, unencrypted) as a PEM file; false when that fails.
bool WritePemFile(const std::string& path, X509* certificate);
bool WritePemFile(const std::string& path, EVP_PKEY* key);
// The first private key of a PEM file, or null.
vxossl::PKeyPtr PrivateKeyFromPemFile(const std::string& path);

// The SHA-1 fingerprint of the certificate as upper-case hexadecimal without colons.
std::string Sha1Thumbprint(X509* certificate);

// A PKCS#12 of the certificate and key of two PEM files under password, with the certificates of
// extraPemFile (none when empty), in the openssl command's default algorithms; empty on failure.
Bytes Pkcs12FromPemFiles(const std::string& certPath, const std::string& keyPath, const std::string& extraPemFile,
                         const std::string& password);

}  // namespace vxtest
