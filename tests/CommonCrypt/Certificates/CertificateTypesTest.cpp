// Tests of the certificate records' fixed widths and of the certificate, certificate-store,
// digest, FIPS and OpenSSL-utility rows of the table of result-code names, name by name.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CertificateTypes.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "Logging/ErrorTables.h"
#include "ResultCodes.h"

namespace {

// One expected entry: the component picks the row of the error table and the index the slot within
// it, whose text is the code's name, sometimes followed by a colon and a description.
struct NamedCode
{
    unsigned int component;
    unsigned int index;
    const char* name;
};

// Every own name of those rows, as the system prints it.
const NamedCode NAMED[] = {
    {0x20, 10, "CERTSTORE_ERROR_UNKNOWN_STORE_TYPE"},
    {0x20, 11, "CERTSTORE_ERROR_PROVIDER_ERROR"},
    {0x20, 12, "CERTSTORE_ERROR_HASH_MISMATCH"},
    {0x20, 13, "CERTSTORE_ERROR_GET_REVOKE_FLAG_FAILED"},
    {0x20, 14, "CERTSTORE_ERROR_CERT_NOT_FOUND"},
    {0x20, 15, "CERTSTORE_ERROR_CERTSTORE_NOT_FOUND"},
    {0x20, 16, "CERTSTORE_ERROR_CERT_IMPORT_FAILED"},
    {0x20, 17, "CERTSTORE_ERROR_BAD_PASSWORD"},
    {0x20, 18, "CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND"},
    {0x20, 19, "CERTSTORE_ERROR_NSS_INIT_FAILED"},
    {0x20, 20, "CERTSTORE_ERROR_NO_STORE"},
    {0x20, 21, "CERTSTORE_ERROR_CERT_DELETE_FAILED"},
    {0x20, 22, "CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE"},
    {0x20, 23, "CERTSTORE_ERROR_BAD_PKCS12_PASSWORD"},
    {0x20, 24, "CERTSTORE_ERROR_CANCELED:The operation was canceled"},
    {0x20, 25, "CERTSTORE_ERROR_NO_KEY:No key was found for the certificate"},
    {0x20, 26, "CERTSTORE_ERROR_CLEAR_FAILED"},
    {0x20, 27, "CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET"},
    {0x20, 28, "CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED"},
    {0x21, 10, "CERTIFICATE_ERROR_PROVIDER_ERROR"},
    {0x21, 11, "CERTIFICATE_ERROR_OPEN_FAILED"},
    {0x21, 12, "CERTIFICATE_ERROR_UNUSED1"},
    {0x21, 13, "CERTIFICATE_ERROR_SIGN_FAILED"},
    {0x21, 14, "CERTIFICATE_ERROR_SIGN_VERIFY_FAILED"},
    {0x21, 15, "CERTIFICATE_ERROR_VERIFY_REVOKED"},
    {0x21, 16, "CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER"},
    {0x21, 17, "CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED"},
    {0x21, 18, "CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER"},
    {0x21, 19, "CERTIFICATE_ERROR_VERIFY_NAME_FAILED"},
    {0x21, 20, "CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:The certificate did not contain the required Key Usages"},
    {0x21, 21, "CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:No Key Usages were found in the certificate"},
    {0x21, 22, "CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:The certificate did not contain the required Extended Key Usages"},
    {0x21, 23, "CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:No Extended Key Usages were found in the certificate"},
    {0x21, 24, "CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED"},
    {0x21, 25, "CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED"},
    {0x21, 26, "CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND"},
    {0x21, 27, "CERTIFICATE_ERROR_BUILD_CHAIN_FAILED"},
    {0x21, 28, "CERTIFICATE_ERROR_NO_SUCH_ENTRY"},
    {0x21, 29, "CERTIFICATE_ERROR_BAD_PASSWORD"},
    {0x21, 30, "CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED"},
    {0x21, 31, "CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT"},
    {0x21, 32, "CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED"},
    {0x21, 33, "CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED"},
    {0x21, 34, "CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV"},
    {0x21, 35, "CERTIFICATE_ERROR_BAD_KEYTYPE:Unrecognized public/private key type when attempting to determine type and length."},
    {0x21, 36, "CERTIFICATE_ERROR_TIMESTAMP_FAILED:Error while attempting to timestamp (filesigner)"},
    {0x21, 37, "CERTIFICATE_ERROR_NO_TIMESTAMP:TLV does not contain timestamp"},
    {0x21, 38, "CERTIFICATE_ERROR_INVALID_TIMESTAMP:the timestamp is invalid"},
    {0x21, 39, "CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND:No relevant Subject Alternative Name extensions were found in the certificate"},
    {0x21, 40, "CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:Certificate failed a policy check"},
    {0x21, 41, "CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED:Server certificate verification failed, and the error was not an askuser error"},
    {0x21, 42, "CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:Server certificate verification failed, and the error was an askuser error"},
    {0x21, 43, "CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE:Server certificate verification failed, and the error is considered unrecoverable"},
    {0x21, 44, "CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE:User has declined to accept an untrusted server certificate"},
    {0x21, 45, "CERTIFICATE_ERROR_EXPIRED:the certificate is expired"},
    {0x21, 46, "CERTIFICATE_ERROR_NOT_VALID_YET:the certificate is not yet valid for use"},
    {0x21, 47, "CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED:a certificate store has specifically indicated that the certificate is not to be trusted"},
    {0x21, 48, "CERTIFICATE_ERROR_INVALID_SIGNATURE:a digital signature has an invalid length or value"},
    {0x21, 49, "CERTIFICATE_ERROR_INVALID_KEY_LENGTH:the certificate has an invalid or unsupported key length"},
    {0x21, 50, "CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED:the requested hash algorithm is not supported by the crypto provider"},
    {0x21, 51, "CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED:The server certificate does not have an acceptable signature algorithm"},
    {0x21, 52, "CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED:The server certificate does not have a key of sufficient length"},
    {0x21, 53, "CERTIFICATE_ERROR_OBJNAME_FAILED:Error while attempting to add objname (filesigner)"},
    {0x21, 54, "CERTIFICATE_ERROR_VERIFY_MALFORMED:Certificate is malformed"},
    {0x21, 55, "CERTIFICATE_ERROR_VERIFY_SIGNATURE:Certificate failed a signature check"},
    {0x21, 56, "CERTIFICATE_ERROR_VERIFY_INVALID_NAME:Certificate failed a name check"},
    {0x21, 57, "CERTIFICATE_ERROR_VERIFY_INVALID_POLICY:Certificate failed a policy check"},
    {0x21, 58, "CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:Pin match not found in the server certificate chain"},
    {0x21, 59, "CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT"},
    {0x21, 60, "CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR"},
    {0x21, 61, "CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO"},
    {0x21, 62, "CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL"},
    {0x21, 63, "CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND"},
    {0x21, 64, "CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR"},
    {0x21, 65, "CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR"},
    {0x21, 66, "CERTIFICATE_ERROR_USER_CANCEL_CERTSIGN"},
    {0x21, 67, "CERTIFICATE_ERROR_CERT_KEY_NOT_FOUND"},
    {0x30, 10, "HASH_ERROR_GET_DIGEST"},
    {0x30, 11, "HASH_ERROR_INIT"},
    {0x30, 12, "HASH_ERROR_UPDATE"},
    {0x30, 13, "HASH_ERROR_GET_HASH"},
    {0x30, 14, "HASH_ERROR_IO"},
    {0x30, 15, "HASH_ERROR_ALGORITHM_NOT_SUPPORTED:the specified hashing algorithm is not supported by the current platform"},
    {0x35, 10, "FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM"},
    {0x35, 11, "FIPSVERIFIER_ERROR_REGISTRY_ACCESS"},
    {0x35, 12, "FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY"},
    {0x35, 13, "FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED"},
    {0x59, 10, "OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY"},
};

}  // namespace

TEST(CertificateTypes, NamesOfTheCertificateRows)
{
    // The rows are indexed directly by component number, so rows[0x21] is the certificate row.
    const ErrorTableRow* rows = VxErrorTables();
    for (const NamedCode& code : NAMED) {
        const ErrorTableRow& row = rows[code.component];
        // The bound is checked first so that a shrunken row fails with the code's name instead of
        // reading past its names.
        ASSERT_LT(code.index, row.count) << code.name;
        ASSERT_NE(row.names[code.index], nullptr) << code.name;
        // Compared as C strings, so a changed description after the colon fails as surely as a
        // changed name.
        EXPECT_STREQ(row.names[code.index], code.name);
    }
    // No slot of these rows is left without a name.
    for (unsigned int component : {0x20u, 0x21u, 0x30u, 0x35u, 0x59u}) {
        // Slots 0 to 9 are not listed in NAMED, yet this walk requires them to be filled as well,
        // up to each row's count.
        const ErrorTableRow& row = rows[component];
        for (std::uint64_t i = 0; i < row.count; ++i) EXPECT_NE(row.names[i], nullptr) << component << ":" << i;
    }
    // Each of these rows has an UNKNOWN slot just past its last named code: 67 then 68 for
    // certificates, 28 then 29 for stores, 15 then 16 for hashes.
    EXPECT_STREQ(rows[0x21].names[68], "CERTIFICATE_ERROR_UNKNOWN");
    EXPECT_STREQ(rows[0x20].names[29], "CERTSTORE_ERROR_UNKNOWN");
    EXPECT_STREQ(rows[0x30].names[16], "HASH_ERROR_UNKNOWN");

    struct Value
    {
        long constant;
        long value;
    };
    // Each constant is 0xFE, then the component byte, then a two-byte index: 0xFE21003A is
    // component 0x21 with index 0x3A = 58, the pin-check slot in NAMED, and 0xFE20000E is 0x20
    // with index 14, the store's not-found slot.
    const Value values[] = {
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0xFE21003AL},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, 0xFE210021L},
        {CERTSTORE_ERROR_CERT_NOT_FOUND, 0xFE20000EL},
        {HASH_ERROR_IO, 0xFE30000EL},
        {FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, 0xFE35000DL},
        {OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY, 0xFE59000AL},
    };
    // Printed in hex on failure so that the component and the index can be read straight off the
    // message.
    for (const Value& v : values) EXPECT_EQ(v.constant, v.value) << std::hex << v.value;
}

// The byte sizes of the record fields are fixed here, so any change to their layout shows up as a
// failure.
TEST(CertificateTypes, RecordWidths)
{
    // Value-initialized only so that its fields can be named in sizeof; no contents are read.
    CERT_ENTRY entry{};
    EXPECT_EQ(sizeof(entry.subject), 520u);
    EXPECT_EQ(sizeof(entry.commonName), 130u);
    EXPECT_EQ(sizeof(entry.distNameRule), 512u);
    EXPECT_EQ(sizeof(entry.templateIdentifierRule), 512u);
    // sizeof on a member needs no object, which is why this one goes through the type.
    EXPECT_EQ(sizeof(CERT_HASH::hash), 64u);
    // Default construction must start with unknown certificate and key types; no other field is
    // checked.
    CERT_PROPERTIES properties;
    EXPECT_EQ(properties.certType, CERT_TYPE_UNKNOWN);
    EXPECT_EQ(properties.keyType, CERT_KEY_TYPE_UNKNOWN);
}
