// CurlTraceText: redaction of secrets from a line of libcurl's trace.
// Part of the network library in vpn/Common/Utility.
#include "Utility/CurlTraceText.h"

#include <cctype>

#include "Utility/SecureString.h"
#include "Utility/URL.h"

namespace {

constexpr const char* MASK = "***";

// Position of needle in text, ignoring ASCII case, from position from; npos when absent.
std::size_t findNoCase(const std::string& text, std::string_view needle, std::size_t from = 0)
{
    if (needle.empty() || text.size() < needle.size()) return std::string::npos;
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() &&
               std::tolower(static_cast<unsigned char>(text[at + i])) == std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == needle.size()) return at;
    }
    return std::string::npos;
}

// Replaces text[from, to) by the mask.
void maskRange(std::string& text, std::size_t from, std::size_t to)
{
    if (from <= to && to <= text.size()) text.replace(from, to - from, MASK);
}

// Header fields whose value is a secret, wherever a trace line quotes one: everything after the
// name is masked.
void maskSecretFields(std::string& text)
{
    static const std::string_view FIELDS[] = {"authorization:", "cookie:"};
    for (std::string_view field : FIELDS) {
        const std::size_t at = findNoCase(text, field);
        if (at != std::string::npos) maskRange(text, at + field.size(), text.size());
    }
}

// "cookie NAME="VALUE" for domain ...": the value between the quotes after the name. A value may
// hold quotes itself, so it ends at the last quote before " for domain", or the line's last one.
void maskCookieValue(std::string& text)
{
    const std::size_t word = findNoCase(text, "cookie ");
    if (word == std::string::npos) return;
    const std::size_t open = text.find("=\"", word);
    if (open == std::string::npos) return;
    std::size_t close = findNoCase(text, "\" for domain", open + 2);
    if (close == std::string::npos) close = text.rfind('"');
    if (close == std::string::npos || close < open + 2) close = text.size();
    maskRange(text, open + 2, close);
}

// The user names libcurl reports: "... with user 'NAME'", "... authenticated user NAME with ...",
// "... username: NAME".
void maskUserNames(std::string& text)
{
    if (std::size_t at = findNoCase(text, "with user '"); at != std::string::npos) {
        const std::size_t from = at + 11;
        std::size_t to = text.rfind('\'');
        if (to == std::string::npos || to < from) to = text.size();
        maskRange(text, from, to);
    }
    if (std::size_t at = findNoCase(text, "authenticated user "); at != std::string::npos) {
        const std::size_t from = at + 19;
        std::size_t to = findNoCase(text, " with ", from);
        if (to == std::string::npos) to = text.size();
        maskRange(text, from, to);
    }
    if (std::size_t at = findNoCase(text, "username: "); at != std::string::npos)
        maskRange(text, at + 10, text.size());
}

// Every "scheme://..." up to white space or a quote, masked as URL::MaskedText masks a URL.
void maskUrls(std::string& text)
{
    std::size_t search = 0;
    for (std::size_t at = text.find("://", search); at != std::string::npos; at = text.find("://", search)) {
        std::size_t start = at;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                             text[start - 1] == '-' || text[start - 1] == '.'))
            --start;
        std::size_t end = at + 3;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '\'' &&
               text[end] != '"')
            ++end;
        std::string url = text.substr(start, end - start);
        const std::string masked = URL::MaskedText(url);
        text.replace(start, end - start, masked);
        search = start + masked.size();
        SecureString<std::string>::ResetCapacity(url);
    }
}

}  // namespace

std::string CurlTraceText::Redact(std::string_view line)
{
    // The working copy holds the secrets until they are masked. It is given room for every mask
    // to grow it (by three bytes at most, or six for a URL, which is at least three bytes long),
    // so it never moves, and it is wiped whole once the redacted line has been copied out.
    std::string text;
    text.reserve(3 * line.size() + 32);
    text.assign(line);
    maskSecretFields(text);
    maskCookieValue(text);
    maskUserNames(text);
    maskUrls(text);
    std::string redacted(text);
    SecureString<std::string>::ResetCapacity(text);
    return redacted;
}
