// CHttpHeader: the fields of one HTTP header block, parsed from the raw text libcurl delivers.
// Part of the network library in vpn/Common/Utility; the base of CHttpHeaderResponse.
#include "Utility/CHttpHeader.h"

#include "Utility/SecureString.h"

namespace {

// Optional white space around a value, as HTTP defines it (blank and tab), and the carriage
// return of a CRLF line end.
constexpr const char* TRIMMED = " \t\r";

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

// CR, LF or NUL inside a name or value would let it break out of its header line.
bool HasLineBreak(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// One or more visible ASCII characters other than the colon. A name with white space before
// its colon, a control character or an 8-bit byte is no field name: HTTP allows none of them,
// and neither Python's header reader nor libcurl's own matching of names would see the field.
bool IsFieldName(std::string_view name)
{
    if (name.empty()) return false;
    for (const char c : name)
        if (c <= ' ' || c > '~' || c == ':') return false;
    return true;
}

// An obsolete folded line: it continues the field of the line before it.
bool IsFolded(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

}  // namespace

std::string MakeLowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

CHttpHeader::~CHttpHeader()
{
    WipeValues(m_fields);
}

CHttpHeader& CHttpHeader::operator=(const CHttpHeader& other)
{
    if (this == &other) return *this;
    // Assignment reuses the nodes of the old fields and frees their values.
    WipeValues(m_fields);
    m_fields = other.m_fields;
    return *this;
}

void CHttpHeader::clear()
{
    WipeValues(m_fields);
    m_fields.clear();
}

void CHttpHeader::WipeValues(FieldMap& fields)
{
    for (auto& field : fields) SecureString<std::string>::Reset(field.second);
}

void CHttpHeader::TrimWhiteSpace(std::string& text)
{
    SecureString<std::string>::Trim(text, TRIMMED);
}

bool CHttpHeader::addTo(FieldMap& fields, std::string_view name, std::string_view value)
{
    name = Trimmed(name);
    value = Trimmed(value);
    if (!IsFieldName(name) || value.empty() || HasLineBreak(value)) return false;
    // A multimap inserts after the equal keys, which keeps the arrival order of one name. The
    // value is copied once, straight into its field.
    fields.emplace(MakeLowercase(std::string(name)), std::string(value));
    return true;
}

bool CHttpHeader::parseLine(std::string_view line, FieldMap& fields)
{
    // Read alone, a folded line has no field to continue, and it never starts one.
    if (IsFolded(line)) return false;
    while (!line.empty() && IsTrimmed(line.back())) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!IsFieldName(name)) return false;
    return addTo(fields, name, line.substr(colon + 1));
}

bool CHttpHeader::IsBlankLine(std::string_view line)
{
    return line.empty() || line == "\r";
}

std::vector<std::string_view> CHttpHeader::SplitLines(const std::string& raw)
{
    std::vector<std::string_view> lines;
    const std::string_view text(raw);
    std::size_t start = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n', start)) {
        lines.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void CHttpHeader::setLines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end)
{
    FieldMap fields;
    // Each field is read from its logical line: its first line with every folded line after it
    // joined by one blank, so "X: a" CRLF " Location: b" is the field X, never a Location. A
    // blank line ends the block, and no fold continues across it. The logical line is built in
    // room for the whole block, so it never moves and leaves no part of a value behind.
    std::size_t room = 0;
    for (std::size_t i = begin; i < end && i < lines.size(); ++i) room += lines[i].size() + 1;
    std::string logical;
    logical.reserve(room);
    bool pending = false;
    const auto flush = [&] {
        if (pending) parseLine(logical, fields);
        pending = false;
    };
    for (std::size_t i = begin; i < end && i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (IsBlankLine(line)) {
            flush();
        } else if (IsFolded(line)) {
            const std::string_view more = Trimmed(line);
            if (pending && !more.empty()) {
                while (!logical.empty() && IsTrimmed(logical.back())) logical.pop_back();
                logical += ' ';
                logical += more;
            }
        } else {
            flush();
            logical.assign(line);
            pending = true;
        }
    }
    flush();
    SecureString<std::string>::ResetCapacity(logical);
    WipeValues(m_fields);
    m_fields.swap(fields);
}

bool CHttpHeader::set(const std::string& raw)
{
    if (raw.empty()) return false;
    const std::vector<std::string_view> lines = SplitLines(raw);
    setLines(lines, 0, lines.size());
    return true;
}

bool CHttpHeader::addField(std::string name, std::string value)
{
    const bool added = addTo(m_fields, name, value);
    SecureString<std::string>::Reset(value);
    return added;
}

bool CHttpHeader::addField(std::string line)
{
    const bool added = parseLine(line, m_fields);
    SecureString<std::string>::Reset(line);
    return added;
}

bool CHttpHeader::removeField(std::string name)
{
    TrimWhiteSpace(name);
    if (name.empty()) return false;
    const auto [first, last] = m_fields.equal_range(MakeLowercase(std::move(name)));
    if (first == last) return false;
    for (auto it = first; it != last; ++it) SecureString<std::string>::Reset(it->second);
    m_fields.erase(first, last);
    return true;
}

unsigned CHttpHeader::getFieldCount(const std::string& name) const
{
    return static_cast<unsigned>(m_fields.count(MakeLowercase(name)));
}

std::string CHttpHeader::getFieldValueUnique(const std::string& name) const
{
    if (name.empty()) return {};
    const auto [first, last] = m_fields.equal_range(MakeLowercase(name));
    if (first == last || std::next(first) != last) return {};
    return first->second;
}

std::list<std::string> CHttpHeader::getFieldValues(const std::string& name) const
{
    std::list<std::string> values;
    if (name.empty()) return values;
    const auto [first, last] = m_fields.equal_range(MakeLowercase(name));
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    return values;
}
