// Fuzz target: rule texts through the four rule checkers (key usage, extended key usage,
// distinguished name, certificate template) against one certificate with every attribute and
// extension they read. A rule that parses must give the same verdict every time.
// ctest label: crypto
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "Certificates/CVerifyDistName.h"
#include "Certificates/CVerifyExtKeyUsage.h"
#include "Certificates/CVerifyKeyUsage.h"
#include "Certificates/CVerifyTemplateIdentifier.h"
#include "FuzzSetup.h"
#include "OpenSSLOwners.h"

namespace {

// An unsigned certificate object in memory (the checkers read names and extensions only):
// a subject and issuer with repeated attributes, key usage, extended key usage and both
// template extensions.
X509* Subject()
{
    static X509* certificate = [] {
        X509* made = X509_new();
        vxfuzz::RequireSetup(made != nullptr && X509_set_version(made, 2) == 1, "the certificate object");
        X509_NAME* name = X509_get_subject_name(made);
        const char* const entries[][2] = {{"DC", "test"}, {"C", "US"},         {"O", "Acme"},  {"OU", "sales"},
                                          {"OU", "eng"},  {"CN", "gw.test"}, {"CN", "alice"}, {"emailAddress", "a@gw.test"}};
        for (const auto& entry : entries)
            vxfuzz::RequireSetup(
                X509_NAME_add_entry_by_txt(name, entry[0], MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(entry[1]), -1, -1, 0) == 1,
                "a subject attribute");
        vxfuzz::RequireSetup(X509_set_issuer_name(made, name) == 1, "the issuer name");
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, made, made, nullptr, nullptr, 0);
        const char* const extensions[][2] = {
            {"keyUsage", "digitalSignature,keyEncipherment,decipherOnly"},
            {"extendedKeyUsage", "serverAuth,clientAuth,1.3.6.1.5.5.8.2.2"},
            {"1.3.6.1.4.1.311.20.2", "ASN1:BMPSTRING:VexalinkGateway"},
            {"1.3.6.1.4.1.311.21.7", "DER:300b06032a030402016402010a"},
        };
        for (const auto& extension : extensions) {
            X509_EXTENSION* extensionObject = X509V3_EXT_nconf(nullptr, &context, extension[0], extension[1]);
            const bool added = extensionObject != nullptr && X509_add_ext(made, extensionObject, -1) == 1;
            X509_EXTENSION_free(extensionObject);
            vxfuzz::RequireSetup(added, "an extension");
        }
        return made;
    }();
    return certificate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096) return 0;
    const std::string rule(reinterpret_cast<const char*>(data), size);
    const std::list<std::string> usages = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.8.2.2"};
    (void)CVerifyKeyUsage::Verify(rule, 0x80A0);
    (void)CVerifyExtKeyUsage::Verify(rule, usages);
    (void)CVerifyExtKeyUsage::VerifyMatchOne(rule, usages);
    const long first = CVerifyDistName::Verify(rule.c_str(), Subject());
    if (CVerifyDistName::Verify(rule.c_str(), Subject()) != first) std::abort();
    const long templateFirst = CVerifyTemplateIdentifier::Verify(rule.c_str(), Subject());
    if (CVerifyTemplateIdentifier::Verify(rule.c_str(), Subject()) != templateFirst) std::abort();
    return 0;
}
