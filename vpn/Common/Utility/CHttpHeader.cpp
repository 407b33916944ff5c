// CHttpHeader: the fields of one HTTP header block, parsed from the raw text libcurl delivers.
// Part of the network library in vpn/Common/Utility; the base of CHttpHeaderResponse.
#include "Utility/CHttpHeader.h"

#include "Utility/TTokenParser.h"

namespace {

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\r';
}

// CR, LF or NUL inside a name or value would let it break out of its header line.
bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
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
    if (name.empty() || value.empty() || HoldsLineBreak(name) || HoldsLineBreak(value))
        return false;
    // A multimap inserts after the equal keys, which keeps the arrival order of one name.
    fields.emplace(MakeLowercase(std::move(name)), std::move(value));
    return true;
}

bool CHttpHeader::parseLine(std::string line, FieldMap& fields)
{
    TrimWhiteSpace(line);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) return false;
    return addTo(fields, line.substr(0, colon), line.substr(colon + 1));
}

bool CHttpHeader::set(const std::string& raw)
{
    if (raw.empty()) return false;
    FieldMap fields;
    TTokenParser<char> lines(raw);
    std::string line;
    while (lines.NextToken(line, "\n")) parseLine(line, fields);
    if (lines.RestOfStr(line)) parseLine(line, fields);
    m_fields.swap(fields);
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
