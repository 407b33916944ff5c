// CodeSignature: our stand-in for the platform's static code validation: a program's detached
// signature checked against the maker's pinned code-signing anchors and a requirement (signer's
// organisational unit, identifier). Part of vpn/Platform.
//
// Where Linux differs: a program carries no embedded signature here. Its signature is a DER CMS
// SignedData without content in a file beside it (name + ".sig"), made with
// `openssl cms -sign -binary -outform DER`, holding the signer certificate, its intermediates and
// the signing time. The anchors are the PEM certificates of the folder "codesign" of the install
// directory; folder and files must belong to root and be writable by no one else. The signer
// chain is checked for code signing at the signing time (an expired signer still vouches for
// what it signed while valid; the kill date bounds how old that may be). The identifier is the
// file's own name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxplatform {

// The owner the anchor folder and its files must have; honoured only in builds with test seams
// (tests own their temporary folders), a release build always requires root.
inline constexpr const char* SETTING_CODE_SIGN_ANCHOR_UID = "code_sign_anchor_uid";
inline constexpr const char* CODE_SIGN_ANCHOR_FOLDER = "codesign";
// The maker's identity that the programs, scripts and libraries it ships or its gateways hand out
// are checked against: the team identifier (the signer's organisational unit) and the signer's
// name (its common name, required of signed scripts).
inline constexpr const char* SETTING_CODE_SIGN_TEAM_ID = "code_sign_team_id";
inline constexpr const char* DEFAULT_CODE_SIGN_TEAM_ID = "VXTEAM01";
inline constexpr const char* SETTING_CODE_SIGN_SIGNER_NAME = "code_sign_signer_name";
inline constexpr const char* DEFAULT_CODE_SIGN_SIGNER_NAME = "Vexalink Signing";
inline constexpr const char* CODE_SIGNATURE_SUFFIX = ".sig";

enum CodeSignStatus : int
{
    CODESIGN_OK = 0,
    CODESIGN_BAD_PARAMETER = 1,      // no path, a path that is no regular file
    CODESIGN_NO_SIGNATURE = 2,       // no signature file, unreadable, too big
    CODESIGN_BAD_SIGNATURE = 3,      // not one signer's detached SignedData, or it does not verify
    CODESIGN_NO_ANCHORS = 4,         // no anchor could be read: nothing vouches for any signer
    CODESIGN_UNTRUSTED = 5,          // the signer chain fails for code signing
    CODESIGN_REQUIREMENT_FAILED = 6, // signer unit or identifier differ
    CODESIGN_NO_TIMESTAMP = 7,       // the signature has no signing time
    CODESIGN_INTERNAL = 8,
};

// What a check learnt of the signature, and why it failed (for the caller's log).
struct CodeSignInfo
{
    std::string commonName;
    std::string organizationalUnit;
    std::uint64_t signingTime = 0;  // seconds since 1970
    std::string detail;
};

// The certificates of a signer chain, leaf first, as DER.
using CodeSignChain = std::vector<std::vector<unsigned char>>;

// The anchor folder: <install dir>/codesign.
std::string CodeSignAnchorFolder();
// The maker's team identifier and signer name (the settings above, else their defaults).
std::string MakerTeamIdentifier();
std::string MakerSignerName();

// Checks chain[0] for code signing against the pinned anchors, chain[1..] as helpers, at atTime
// (seconds since 1970; 0: now). A self-signed signer always fails, anchor or not; the signer
// must carry the code-signing extended key usage and be no CA; a CA that names extended key
// usages must allow code signing. CODESIGN_OK, CODESIGN_NO_ANCHORS, CODESIGN_UNTRUSTED,
// CODESIGN_BAD_PARAMETER (no or undecodable certificates) or CODESIGN_INTERNAL; detail says why.
[[nodiscard]] int VerifyCodeSigningChain(const CodeSignChain& chain, std::uint64_t atTime, std::string& detail);

// Validates the file at path (read once through that path; a descriptor path "/dev/fd/N" is
// followed to its file's name only to find the signature beside it) and its detached signature,
// then the requirement: a non-null teamIdentifier must equal the signer's organisational unit,
// a non-null identifier the file's name. CODESIGN_OK with info filled, else a status with
// info.detail.
[[nodiscard]] int CheckCodeSignature(const std::string& path, const char* teamIdentifier, const char* identifier,
                                     CodeSignInfo& info);

// The signing time of the file's signature, read without validating it (for reports only).
[[nodiscard]] int ReadCodeSigningTime(const std::string& path, std::uint64_t& signingTime, std::string& detail);

}  // namespace vxplatform
