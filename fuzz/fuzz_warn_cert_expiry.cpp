// Fuzz target of the agent's API_CMD_WARN_CERT_EXPIRY message through the connection manager: the
// input is a run of frames, each given id 34 and handed to processWarnCertExpiryIpcMessage, which
// looks the thumbprint up in the certificate stores and warns the user when that certificate
// expires within the profile's threshold.
// The stores are the process's own (FuzzKeychain.h). At setup its user keychain receives three
// client identities that OpenSSL makes for a throwaway key under a throwaway issuer: one expiring
// in five and a half days, within the 30-day threshold that the profile sets for the default host
// gw.test; one in 90 days, outside it; one expired a day ago. (A run would have to last five days
// for the first to expire.)
// Their dates must follow the clock, or the first would leave the threshold within months; a
// thumbprint covers the dates, so it changes with every run and no seed can carry it. A seed names
// a certificate instead by one of the 40-character placeholders below (not hexadecimal, so never a
// real thumbprint), and before a frame is handed over, each placeholder in it is overwritten with
// the thumbprint of its certificate in this run: same length, so the frame's lengths still hold.
// The rest of the input reaches the manager as it is.
// Property: every refusal is one of our codes; the message is taken exactly when it names one of
// the three certificates by OpenSSL's SHA-1 thumbprint; the client is warned once, with the days
// left, for the certificate within the threshold, and told nothing otherwise.
// ctest label: connect
// ctest needs: seams
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Certs/CertificateEnrollment.h"
#include "FuzzFrame.h"
#include "FuzzKeychain.h"
#include "FuzzSetup.h"
#include "OpenSSLOwners.h"
#include "Prefs/HostInitSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"
#include "TLV/CApiCommandTlv.h"
#include "Utility/CStoragePath.h"

namespace {

constexpr unsigned int MAX_FRAMES = 6;
constexpr std::uint8_t WARN_CERT_EXPIRY = 34;
constexpr long long DAY_SECONDS = 86400;
constexpr long THRESHOLD_DAYS = 30;
const std::string ISSUER_NAME = "fuzz client issuer.gw.test";
const char PASSWORD[] = "fuzz";

// The profile of the default host: it asks for the warning 30 days ahead and does not renew by
// enrollment (a certificate renewed that way gets no warning).
const char PROFILE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<VexalinkProfile>\n"
    "  <ClientInitialization>\n"
    "    <CertificateEnrollment>\n"
    "      <CertificateExpirationThreshold>30</CertificateExpirationThreshold>\n"
    "    </CertificateEnrollment>\n"
    "  </ClientInitialization>\n"
    "  <ServerList>\n"
    "    <HostEntry><HostName>GW</HostName><HostAddress>gw.test</HostAddress></HostEntry>\n"
    "  </ServerList>\n"
    "</VexalinkProfile>\n";

struct Identity
{
    const char* placeholder;    // what a seed writes in place of the thumbprint
    long long notAfterFromNow;  // seconds
    bool warns;                 // within the threshold
    std::string thumbprint;     // upper-case hexadecimal SHA-1 of the DER, as the stores name it
    long long notAfter = 0;
};

// The first expires half a day past the fifth, so its day count turns no sooner than twelve hours
// into a run.
Identity g_identities[] = {
    {"client-certificate-expiring-in-5-days...", 5 * DAY_SECONDS + DAY_SECONDS / 2, true, {}},
    {"client-certificate-expiring-in-90-days..", 90 * DAY_SECONDS, false, {}},
    {"client-certificate-expired-a-day-ago....", -DAY_SECONDS, false, {}},
};
constexpr std::size_t THUMBPRINT_LENGTH = 40;

// OpenSSL's SHA-1 of the DER in its upper-case hexadecimal form: the thumbprint as the stores name
// it, made without the code under test.
std::string Sha1Thumbprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    char text[2 * EVP_MAX_MD_SIZE + 1];
    std::size_t written = 0;
    if (X509_digest(certificate, EVP_sha1(), digest, &length) != 1 ||
        OPENSSL_buf2hexstr_ex(text, sizeof text, &written, digest, length, '\0') != 1)
        return {};
    return text;
}

// A certificate of key for /CN=name with that serial number, valid from a month ago to notAfter and
// issued by ISSUER_NAME under issuerKey, in a PKCS#12 with its key, protected by PASSWORD; empty
// when OpenSSL fails. Not self-signed: the stores list a self-signed certificate as a root, never
// as a client certificate.
std::vector<unsigned char> MakeIdentity(EVP_PKEY* issuerKey, EVP_PKEY* key, const std::string& name, long serial,
                                        long long notAfter, std::string& thumbprint)
{
    vxossl::X509Ptr certificate(X509_new());
    const vxossl::X509NamePtr subject(X509_NAME_new());
    const vxossl::X509NamePtr issuer(X509_NAME_new());
    const auto text = [](const std::string& value) { return reinterpret_cast<const unsigned char*>(value.c_str()); };
    const long long now = static_cast<long long>(std::time(nullptr));
    if (!certificate || !subject || !issuer ||
        X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_ASC, text(name), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(issuer.get(), "CN", MBSTRING_ASC, text(ISSUER_NAME), -1, -1, 0) != 1 ||
        X509_set_version(certificate.get(), 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) != 1 ||
        X509_set_subject_name(certificate.get(), subject.get()) != 1 ||
        X509_set_issuer_name(certificate.get(), issuer.get()) != 1 ||
        ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<std::time_t>(now - 30 * DAY_SECONDS)) ==
            nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<std::time_t>(notAfter)) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1 || X509_sign(certificate.get(), issuerKey, EVP_sha256()) <= 0)
        return {};
    thumbprint = Sha1Thumbprint(certificate.get());
    // Zero for every algorithm and count: OpenSSL's defaults, which carry a MAC.
    const vxossl::Pkcs12Ptr container(PKCS12_create(PASSWORD, nullptr, key, certificate.get(), nullptr, 0, 0, 0, 0, 0));
    std::vector<unsigned char> der;
    if (!container || !vxossl::EncodeDer(container.get(), i2d_PKCS12, der)) return {};
    return der;
}

// The identities in the process's user keychain, and the profile and preference manager that set
// the threshold; all kept for the process.
void PrepareStores()
{
    const std::unique_ptr<vxplatform::Keychain> keychain = vxfuzz::ScratchUserKeychain();
    const vxossl::PKeyPtr issuerKey(EVP_EC_gen("P-256"));
    const vxossl::PKeyPtr key(EVP_EC_gen("P-256"));
    vxfuzz::RequireSetup(issuerKey && key, "the identities' keys");
    const long long now = static_cast<long long>(std::time(nullptr));
    long serial = 0;
    for (Identity& identity : g_identities) {
        if (std::string(identity.placeholder).size() != THUMBPRINT_LENGTH)
            vxfuzz::SetupFailed("a placeholder as long as a thumbprint");
        identity.notAfter = now + identity.notAfterFromNow;
        ++serial;
        const std::vector<unsigned char> container =
            MakeIdentity(issuerKey.get(), key.get(), "fuzz client " + std::to_string(serial) + ".gw.test", serial,
                         identity.notAfter, identity.thumbprint);
        vxfuzz::RequireSetup(!container.empty() && identity.thumbprint.size() == THUMBPRINT_LENGTH,
                             "a client identity");
        std::vector<vxplatform::KeychainIdentityPtr> imported;
        vxfuzz::RequireSetup(
            keychain->ImportPkcs12(container, PASSWORD, imported) == vxplatform::KEYCHAIN_OK && imported.size() == 1,
            "a client identity in the user keychain");
    }

    // Held for the process's life: the profile folder is found through it.
    CStoragePath* storage = nullptr;
    vxfuzz::RequireSetupOk(CStoragePath::CreateSingletonInstance(storage), "CStoragePath::CreateSingletonInstance");
    const std::string folder = storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    {
        std::ofstream out(folder + "/gw.xml", std::ios::binary | std::ios::trunc);
        out << PROFILE;
        vxfuzz::RequireSetup(!error && static_cast<bool>(out.flush()), "the profile");
    }
    PreferenceMgr* preferences = nullptr;
    vxfuzz::RequireSetupOk(
        PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}),
        "PreferenceMgr::createSingletonInstance");
    vxfuzz::RequireSetupOk(preferences->loadPreferences("", "gw.xml", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE),
                           "PreferenceMgr::loadPreferences");
    ProfileMgr* profiles = nullptr;
    vxfuzz::RequireSetupOk(preferences->getProfileMgr(profiles), "PreferenceMgr::getProfileMgr");
    const HostInitSettings* settings = profiles != nullptr ? profiles->getHostInitSettings("gw.test", false) : nullptr;
    const CertificateEnrollment* enrollment = settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
    vxfuzz::RequireSetup(
        enrollment != nullptr && !enrollment->HasSCEPData() && enrollment->GetExpirationThreshold() == THRESHOLD_DAYS,
        "the profile's 30-day threshold for gw.test");
}

ConnectMgr& Manager()
{
    static ConnectMgr& manager = []() -> ConnectMgr& {
        PrepareStores();
        ConnectMgr& shared = vxfuzz::SharedConnectMgr();
        vxfuzz::RequireSetup(vxfuzz::SharedAgentLink().client.getDefaultHostName() == "gw.test",
                             "the client core's default host gw.test");
        return shared;
    }();
    return manager;
}

// Overwrites every placeholder in the frame with its certificate's thumbprint.
void NameInstalledCertificates(CIpcMessage& frame)
{
    unsigned char* const begin = frame.GetBytes();
    unsigned char* const end = begin + frame.GetTotalLength();
    for (const Identity& identity : g_identities) {
        const char* const placeholder = identity.placeholder;
        for (unsigned char* at = begin;
             (at = std::search(at, end, placeholder, placeholder + THUMBPRINT_LENGTH)) != end; at += THUMBPRINT_LENGTH)
            std::copy(identity.thumbprint.begin(), identity.thumbprint.end(), at);
    }
}

// The identity the frame names, or null: read with the message's own parser, since what is checked
// is the lookup and the warning, not the reading.
const Identity* Named(const CIpcMessage& frame)
{
    long rc = 0;
    const CApiCommandTlv command(rc, frame, IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY);
    std::string thumbprint;
    if (rc != 0 || command.GetStringParam(thumbprint) != 0) return nullptr;
    for (const Identity& identity : g_identities)
        if (thumbprint == identity.thumbprint) return &identity;
    return nullptr;
}

std::string Warning(long long days)
{
    return "Your VPN client certificate will expire in " + std::to_string(days) + " days.";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = Manager();
    const vxfuzz::NullClientIfc& client = vxfuzz::SharedAgentLink().client;
    vxfuzz::ForEachFrame(data, size, MAX_FRAMES, [&](CIpcMessage& frame, const std::uint8_t*) {
        frame.GetBytes()[CIpcMessage::HEADER_LENGTH - 1] = WARN_CERT_EXPIRY;
        NameInstalledCertificates(frame);
        const Identity* named = Named(frame);
        const unsigned long noticesBefore = client.noticeCount();
        const long long before = static_cast<long long>(std::time(nullptr));
        const long rc = manager.processWarnCertExpiryIpcMessage(frame);
        const long long after = static_cast<long long>(std::time(nullptr));
        if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
        if ((rc == 0) != (named != nullptr)) {
            std::fprintf(stderr, "a message naming %s was %s (0x%lx)\n",
                         named != nullptr ? "an installed certificate" : "no installed certificate",
                         rc == 0 ? "taken" : "refused", static_cast<unsigned long>(rc));
            std::abort();
        }
        const unsigned long notices = client.noticeCount() - noticesBefore;
        const bool warns = named != nullptr && named->warns;
        // The day count may turn while the message is handled: either side of the turn is right.
        const std::string last = client.lastNotice();
        if (notices != (warns ? 1U : 0U) || (warns && last != Warning((named->notAfter - before) / DAY_SECONDS) &&
                                             last != Warning((named->notAfter - after) / DAY_SECONDS))) {
            std::fprintf(stderr, "%lu notices (the last \"%s\") for %s\n", notices, last.c_str(),
                         named != nullptr ? named->placeholder : "no installed certificate");
            std::abort();
        }
    });
    return 0;
}
