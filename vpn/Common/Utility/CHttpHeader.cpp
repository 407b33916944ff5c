// CHttpHeader: the fields of one HTTP header block, parsed from the raw text libcurl delivers.
// Part of the network library in vpn/Common/Utility; the base of CHttpHeaderResponse.
#include "Utility/CHttpHeader.h"

#include "Utility/TTokenParser.h"

namespace {

// Optional white space around a value, as HTTP defines it (blank and tab), and the carriage
// return of a CRLF line end.
bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// CR, LF or NUL inside a name or value would let it break out of its header line.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// One or more visible ASCII characters other than the colon. A name with white space before
// its colon, a control character or an 8-bit byte is no field name: HTTP allows none of them,
// and neither Python's header reader nor libcurl's own matching of names would see the field.
bool IsFieldName(const std::string& name)
{
    if (name.empty()) return false;
    for (const char c : name)
        if (c <= ' ' || c > '~' || c == ':') return false;
    return true;
}

// An obsolete folded line: it continues the field of the line before it.
bool IsFolded(const std::string& line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

void TrimEnd(std::string& text)
{
    while (!text.empty() && IsTrimmed(text.back())) text.pop_back();
}

}  // namespace

std::string MakeLowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void CHttpHeader::TrimWhiteSpace(std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

bool CHttpHeader::addTo(FieldMap& fields, std::string name, std::string value)
{
    TrimWhiteSpace(name);
    TrimWhiteSpace(value);
    if (!IsFieldName(name) || value.empty() || HasLineBreak(value)) return false;
    // A multimap inserts after the equal keys, which keeps the arrival order of one name.
    fields.emplace(MakeLowercase(std::move(name)), std::move(value));
    return true;
}

bool CHttpHeader::parseLine(std::string line, FieldMap& fields)
{
    // Read alone, a folded line has no field to continue, and it never starts one.
    if (IsFolded(line)) return false;
    TrimEnd(line);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    if (!IsFieldName(name)) return false;
    return addTo(fields, std::move(name), line.substr(colon + 1));
}

bool CHttpHeader::IsBlankLine(const std::string& line)
{
    return line.empty() || line == "\r";
}

std::vector<std::string> CHttpHeader::SplitLines(const std::string& raw)
{
    std::vector<std::string> lines;
    TTokenParser<char> parser(raw);
    std::string line;
    while (parser.NextToken(line, "\n")) lines.push_back(line);
    if (parser.RestOfStr(line)) lines.push_back(line);
    return lines;
}

void CHttpHeader::setLines(const std::vector<std::string>& lines, std::size_t begin, std::size_t end)
{
    FieldMap fields;
    // Each field is read from its logical line: its first line with every folded line after it
    // joined by one blank, so "X: a" CRLF " Location: b" is the field X, never a Location. A
    // blank line ends the block, and no fold continues across it.
    std::string logical;
    bool pending = false;
    const auto flush = [&] {
        if (pending) parseLine(logical, fields);
        pending = false;
    };
    for (std::size_t i = begin; i < end && i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (IsBlankLine(line)) {
            flush();
        } else if (IsFolded(line)) {
            std::string more = line;
            TrimWhiteSpace(more);
            if (pending && !more.empty()) {
                TrimEnd(logical);
                logical += " " + more;
            }
        } else {
            flush();
            logical = line;
            pending = true;
        }
    }
    flush();
    m_fields.swap(fields);
}

bool CHttpHeader::set(const std::string& raw)
{
    if (raw.empty()) return false;
    const std::vector<std::string> lines = SplitLines(raw);
    setLines(lines, 0, lines.size());
    return true;
}

bool CHttpHeader::addField(std::string name, std::string value)
{
    return addTo(m_fields, std::move(name), std::move(value));
}

bool CHttpHeader::addField(std::string line)
{
    return parseLine(std::move(line), m_fields);
}

bool CHttpHeader::removeField(std::string name)
{
    TrimWhiteSpace(name);
    if (name.empty()) return false;
    return m_fields.erase(MakeLowercase(std::move(name))) > 0;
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
