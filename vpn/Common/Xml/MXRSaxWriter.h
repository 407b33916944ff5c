// MXRSaxWriter: builds an XML document from a stream of calls into a SecureString and writes
// it to a file. Part of the XML layer in vpn/Common/Xml; aggregate-auth, preferences, policy.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "Xml/SaxWriterIfc.h"

// Every document it writes is well-formed: names must be XML names, text and attribute values
// UTF-8 made only of characters XML 1.0 can carry, and the calls must nest. A call that breaks
// one of these rules appends nothing and returns its code (GLOBAL_ERROR_BAD_PARAMETER for input
// that cannot be written, GLOBAL_ERROR_UNEXPECTED for a call out of order); the failure sticks,
// so every later call and writeDocument return it, until startDocument begins anew. The
// document may hold credentials, so it lives in a SecureString and is wiped when replaced or
// destroyed, and values never reach the log. Used by one thread at a time; no lock.
class MXRSaxWriter : public SaxWriterIfc
{
public:
    // directory ends with '/': the file's path is directory immediately followed by fileName.
    MXRSaxWriter(const std::string& directory, const std::string& fileName, const std::string& rootName);
    ~MXRSaxWriter() override = default;
    MXRSaxWriter(const MXRSaxWriter&) = delete;
    MXRSaxWriter& operator=(const MXRSaxWriter&) = delete;

    // Starts a new document: the XML declaration and the root start tag.
    [[nodiscard]] long startDocument(XmlAttributeList* rootAttributes) override;
    // Attribute values are escaped (&, <, >, ") and TAB, LF and CR written as character
    // references, so every value reads back unchanged. A repeated attribute name is refused.
    [[nodiscard]] long startElement(const std::string& name, XmlAttributeList* attributes) override;
    // Text holding '&' or '<' goes into CDATA sections; other text is written with '>' and CR
    // escaped. An empty text appends nothing.
    [[nodiscard]] long characters(const std::string& text) override;
    // Closes the innermost open element, which must have this name; the root is closed by
    // endDocument.
    [[nodiscard]] long endElement(const std::string& name) override;
    [[nodiscard]] long endDocument() override;
    // Writes a temporary file beside the target and renames it over the target, so a failed
    // write never loses the old file. Only a document that endDocument completed and no call
    // refused is written. 0, the sticky failure, or GLOBAL_ERROR_UNEXPECTED (logged).
    [[nodiscard]] long writeDocument() override;
    SecureString<std::string>& getDocument() override { return m_document; }

    // Whether text can be written as an element's text or an attribute value: UTF-8 made only
    // of characters XML 1.0 can carry. A value stored for a later document is checked with this
    // when it is given, so one bad value cannot make every later document fail.
    static bool CanCarry(std::string_view text);
    // The text in CDATA sections, split before each "]]>" and around each CR (written as a
    // character reference between sections).
    std::string cdataWrapper(const std::string& text) const;
    // Permission bits of the written file: 0600 unless the document is meant for all users.
    void setFileMode(mode_t mode) { m_fileMode = mode; }

private:
    // Logs the refusal of a building call, keeps the first failure, and returns code.
    long refuse(const char* function, long code, const std::string& why);
    // characters() for all but plain printable ASCII: checks, escapes or CDATA.
    long writeText(const std::string& text);

    SecureString<std::string> m_document;
    std::string m_rootName;
    std::string m_directory;
    std::string m_fileName;
    mode_t m_fileMode = 0600;
    std::vector<std::string> m_open;  // the open elements, the root first
    bool m_started = false;           // startDocument was called
    bool m_ended = false;             // endDocument closed the root
    long m_failure = 0;               // the first refusal since startDocument
};
