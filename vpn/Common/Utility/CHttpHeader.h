// CHttpHeader: the fields of one HTTP header block, parsed from the raw text libcurl delivers.
// Part of the network library in vpn/Common/Utility; the base of CHttpHeaderResponse.
#pragma once

#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A copy of text with A to Z lowered, as the C library does in the "C" locale.
std::string MakeLowercase(std::string text);

// A case-insensitive multimap of header fields. Keys are stored lower-cased and ordered by byte
// comparison; fields of one name keep their arrival order. No stored name or value is empty,
// begins or ends with a blank, a tab or a carriage return, or holds CR, LF or NUL (so a stored
// value can never split a header line when it is sent on); a name holds only visible ASCII
// characters. Values may be secrets (a session cookie): every value, and every copy of a line
// made while parsing, is wiped before its storage is released. Owned and used by one thread at
// a time.
class CHttpHeader
{
public:
    CHttpHeader() = default;
    virtual ~CHttpHeader();
    CHttpHeader(const CHttpHeader&) = default;
    CHttpHeader& operator=(const CHttpHeader& other);

    // Removes blanks, tabs and carriage returns from both ends, in place; line feeds stay.
    static void TrimWhiteSpace(std::string& text);

    // Replaces every field by those of raw, one "name: value" per line. A line that begins
    // with a blank or a tab continues the field before it (joined with one blank) and never
    // starts one. Lines without a colon, with white space before the colon, or with an empty
    // name or value are dropped. False only for an empty raw (fields kept).
    bool set(const std::string& raw);
    // Adds one field after those of the same name; false when name or value is empty after
    // trimming, the name holds anything but visible ASCII, or the value holds CR, LF or NUL. The
    // copy of the value it is given is wiped before it is freed.
    bool addField(std::string name, std::string value);
    // Adds the field of one "name: value" line, parsed as set parses each line (a line that
    // begins with white space is a continuation and adds nothing). The copy of the line it is
    // given is wiped before it is freed.
    bool addField(std::string line);
    // Removes every field of the (trimmed, lower-cased) name; true when one was removed.
    bool removeField(std::string name);

    unsigned getFieldCount(const std::string& name) const;
    // The value when exactly one field has the name; otherwise an empty text.
    std::string getFieldValueUnique(const std::string& name) const;
    // The values of every field of the name, in arrival order.
    std::list<std::string> getFieldValues(const std::string& name) const;

    void clear();
    bool empty() const { return m_fields.empty(); }

protected:
    using FieldMap = std::multimap<std::string, std::string>;

    // Splits one line at its first colon into a field of fields; false when it yields none.
    static bool parseLine(std::string_view line, FieldMap& fields);
    static bool addTo(FieldMap& fields, std::string_view name, std::string_view value);
    // A line that ends a header block: empty, or a lone carriage return.
    static bool IsBlankLine(std::string_view line);
    // The lines of raw, split at line feeds (a carriage return stays on its line): views into
    // raw, which must outlive them.
    static std::vector<std::string_view> SplitLines(const std::string& raw);
    // Replaces every field by those of lines[begin, end), folded lines joined to their field.
    void setLines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end);
    // Wipes every value of fields.
    static void WipeValues(FieldMap& fields);

    FieldMap m_fields;
};
