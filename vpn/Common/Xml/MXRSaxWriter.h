// MXRSaxWriter: builds an XML document from a stream of calls into a SecureString and writes
// it to a file. Part of the XML layer in vpn/Common/Xml; aggregate-auth, preferences, policy.
#pragma once

#include <sys/types.h>

#include <string>

#include "Xml/SaxWriterIfc.h"

// Keeps no element stack: the caller makes a well-formed sequence of calls. The document may
// hold credentials, so it lives in a SecureString and is wiped when replaced or destroyed.
// Used by one thread at a time; no lock.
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
    // Attribute values are escaped (&, < and ") so no value can end its quotes early.
    [[nodiscard]] long startElement(const std::string& name, XmlAttributeList* attributes) override;
    // Text holding '&', '<' or "]]>" goes into CDATA sections; other text is written unchanged.
    [[nodiscard]] long characters(const std::string& text) override;
    [[nodiscard]] long endElement(const std::string& name) override;
    [[nodiscard]] long endDocument() override;
    // Writes a temporary file beside the target and renames it over the target, so a failed
    // write never loses the old file. 0 or GLOBAL_ERROR_UNEXPECTED (logged).
    [[nodiscard]] long writeDocument() override;
    SecureString<std::string>& getDocument() override { return m_document; }

    std::string cdataWrapper(const std::string& text) const;
    // Permission bits of the written file: 0600 unless the document is meant for all users.
    void setFileMode(mode_t mode) { m_fileMode = mode; }

private:
    SecureString<std::string> m_document;
    std::string m_rootName;
    std::string m_directory;
    std::string m_fileName;
    mode_t m_fileMode = 0600;
};
