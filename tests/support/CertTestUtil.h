// Helpers of the certificate tests: DER from PEM files, byte patches, and the openssl command
// as the reference the results are compared with. Part of tests/support.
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

}  // namespace vxtest
