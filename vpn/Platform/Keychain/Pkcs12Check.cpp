// Pkcs12Check: a container's MAC and the rounds of its key derivations, read before any runs.
// Part of vpn/Platform.
#include "Keychain/Pkcs12Check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace vxplatform {
namespace {

// Deleters for the owning pointers below, so every early return in this file frees what OpenSSL
// unpacked or decoded.
struct Pkcs7StackFree { void operator()(STACK_OF(PKCS7)* s) const { sk_PKCS7_pop_free(s, PKCS7_free); } };
struct SafeBagStackFree
{
    void operator()(STACK_OF(PKCS12_SAFEBAG)* s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
struct PbeParamFree { void operator()(PBEPARAM* p) const { PBEPARAM_free(p); } };
struct Pbe2ParamFree { void operator()(PBE2PARAM* p) const { PBE2PARAM_free(p); } };
struct Pbkdf2ParamFree { void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); } };
struct ScryptParamsFree { void operator()(SCRYPT_PARAMS* p) const { SCRYPT_PARAMS_free(p); } };
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree>;
using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackFree>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, PbeParamFree>;
using Pbe2ParamPtr = std::unique_ptr<PBE2PARAM, Pbe2ParamFree>;
using Pbkdf2ParamPtr = std::unique_ptr<PBKDF2PARAM, Pbkdf2ParamFree>;
using ScryptParamsPtr = std::unique_ptr<SCRYPT_PARAMS, ScryptParamsFree>;

// An INTEGER of a container as a count of rounds: a negative one runs none, one too large to
// read counts as more than any limit.
std::uint64_t roundsOf(const ASN1_INTEGER* value)
{
    std::int64_t count = 0;
    // The call fails when the INTEGER does not fit in 64 signed bits; the error it queues is
    // cleared so later OpenSSL calls do not see a stale error.
    if (ASN1_INTEGER_get_int64(&count, value) != 1) {
        ERR_clear_error();
        return UINT64_MAX;
    }
    // For example, an iteration count of -5 becomes 0 rounds.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Decodes an algorithm's parameter as the ASN.1 type given by item and returns an object the
// caller owns, or null.
template <typename T>
T* unpackParameter(const ASN1_ITEM* item, const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    // An absent parameter, or one that is not a SEQUENCE, yields null, and the caller then counts
    // 0 rounds.
    if (type != V_ASN1_SEQUENCE || algorithm->parameter == nullptr) return nullptr;
    T* parameter = static_cast<T*>(ASN1_TYPE_unpack_sequence(item, algorithm->parameter));
    if (parameter == nullptr) ERR_clear_error();
    return parameter;
}

// The rounds a password-based algorithm asks for: PKCS#12 and PKCS#5 v1 schemes, or PBES2 with
// PBKDF2 or scrypt. 0 for anything else, which OpenSSL then refuses on its own.
std::uint64_t derivationRounds(const X509_ALGOR* algorithm)
{
    // Null when a shrouded key bag carries no X509_SIG to take an algorithm from.
    if (algorithm == nullptr) return 0;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    // Every non-PBES2 algorithm is tried as a PBEPARAM (salt and iteration count); one that does
    // not decode as that counts 0.
    if (OBJ_obj2nid(oid) != NID_pbes2) {
        const PbeParamPtr parameter(unpackParameter<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm));
        return parameter ? roundsOf(parameter->iter) : 0;
    }
    // PBES2 nests a key-derivation algorithm inside its own parameter, and that inner algorithm
    // holds the count.
    const Pbe2ParamPtr scheme(unpackParameter<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm));
    if (!scheme || scheme->keyfunc == nullptr) return 0;
    X509_ALGOR_get0(&oid, nullptr, nullptr, scheme->keyfunc);
    switch (OBJ_obj2nid(oid)) {
    case NID_id_pbkdf2: {
        const Pbkdf2ParamPtr kdf(unpackParameter<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc));
        return kdf ? roundsOf(kdf->iter) : 0;
    }
    case NID_id_scrypt: {
        const ScryptParamsPtr kdf(unpackParameter<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), scheme->keyfunc));
        if (!kdf) return 0;
        // The cost is the product N x r x p. For example, N=16384, r=8, p=1 gives 131072, which is
        // within the limit; N=1048576, r=8, p=1 gives 8388608, which is refused.
        std::uint64_t cost = 1;
        for (const ASN1_INTEGER* factor : {kdf->costParameter, kdf->blockSize, kdf->parallelizationParameter}) {
            const std::uint64_t value = roundsOf(factor);
            // Returns UINT64_MAX before the product could wrap, so an overflowing product still
            // exceeds the limit. A zero factor skips this check and makes the cost 0.
            if (value != 0 && cost > UINT64_MAX / value) return UINT64_MAX;
            cost *= value;
        }
        return cost;
    }
    default:
        return 0;
    }
}

// Whether the shrouded keys among bags (nested bag lists included) stay within the limit.
bool bagsWithinLimit(const STACK_OF(PKCS12_SAFEBAG)* bags, std::uint64_t& found)
{
    // A null list, from a part that could not be unpacked, has a count of -1 in OpenSSL, so the
    // loop does not run and the list passes.
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
            if (shrouded != nullptr) X509_SIG_get0(shrouded, &algorithm, nullptr);
            // found keeps the count of the last key examined, so on refusal it holds the offending
            // count for the caller to report.
            found = derivationRounds(algorithm);
            if (found > PKCS12_MAX_DERIVATION_ROUNDS) return false;
            break;
        }
        case NID_safeContentsBag:
            // Nested bag lists are checked recursively with the same found, and a refusal deep
            // inside ends the whole walk.
            if (!bagsWithinLimit(PKCS12_SAFEBAG_get0_safes(bag), found)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

Pkcs12Verdict CheckPkcs12(const PKCS12* container, const std::string& password, std::uint64_t& rounds)
{
    rounds = 0;
    const ASN1_INTEGER* macRounds = nullptr;
    const ASN1_OCTET_STRING* mac = nullptr;
    // The MAC is checked first because verifying it runs its own key derivation before any part is
    // opened.
    PKCS12_get0_mac(&mac, nullptr, nullptr, &macRounds, container);
    if (mac == nullptr) return Pkcs12Verdict::NoMac;
    // An absent count is one round.
    rounds = macRounds != nullptr ? roundsOf(macRounds) : 1;
    if (rounds > PKCS12_MAX_DERIVATION_ROUNDS) return Pkcs12Verdict::TooManyRounds;

    // A container whose parts cannot be unpacked gives a null stack. The loop then does not run,
    // and the container is judged readable, which leaves the refusal to OpenSSL.
    const Pkcs7StackPtr parts(PKCS12_unpack_authsafes(container));
    ERR_clear_error();
    for (int i = 0; i < sk_PKCS7_num(parts.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(parts.get(), i);
        SafeBagStackPtr bags;
        if (PKCS7_type_is_encrypted(part)) {
            // An encrypted part with no data has no derivation to count, so it is skipped.
            if (part->d.encrypted == nullptr || part->d.encrypted->enc_data == nullptr) continue;
            // The part's count is read before PKCS12_unpack_p7encdata, because that call runs the
            // derivation.
            rounds = derivationRounds(part->d.encrypted->enc_data->algorithm);
            if (rounds > PKCS12_MAX_DERIVATION_ROUNDS) return Pkcs12Verdict::TooManyRounds;
            bags.reset(PKCS12_unpack_p7encdata(part, password.c_str(), static_cast<int>(password.size())));
            // OpenSSL opens a container of an empty password with no password where its MAC
            // says so; the bags are then read the same way.
            if (!bags && password.empty()) bags.reset(PKCS12_unpack_p7encdata(part, nullptr, 0));
        } else if (PKCS7_type_is_data(part)) {
            // Plain data parts hold their bags unencrypted, so only the shrouded keys inside them
            // need counting.
            bags.reset(PKCS12_unpack_p7data(part));
        }
        // Errors from a failed unpack, such as a wrong password, are dropped. The bags are then
        // null and pass the check.
        ERR_clear_error();
        // rounds is passed as found, so a shrouded key's refused count is the one handed back.
        if (!bagsWithinLimit(bags.get(), rounds)) return Pkcs12Verdict::TooManyRounds;
    }
    // Cleared on success so that callers never see the last count examined as a refused one.
    rounds = 0;
    return Pkcs12Verdict::Readable;
}

// For example, TooManyRounds with 5000000 gives "asks for 5000000 key-derivation rounds; at most
// 1000000 are run".
std::string Pkcs12RefusalText(Pkcs12Verdict verdict, std::uint64_t rounds)
{
    switch (verdict) {
    case Pkcs12Verdict::NoMac: return "has no MAC: nothing vouches for its contents";
    case Pkcs12Verdict::TooManyRounds:
        return "asks for " + std::to_string(rounds) + " key-derivation rounds; at most " +
               std::to_string(PKCS12_MAX_DERIVATION_ROUNDS) + " are run";
    case Pkcs12Verdict::Readable: break;
    }
    return "is readable";
}

}  // namespace vxplatform
