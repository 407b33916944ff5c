// MXRSaxWriter: builds an XML document from a stream of calls and writes it to a file.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/MXRSaxWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "IO/FileOperations.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ReplacementFile.h"
#include "ResultCodes.h"

namespace {

std::string escapeAttribute(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (const char* p = value.c_str(); *p != '\0'; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(*p);
        }
    }
    return out;
}

}  // namespace

MXRSaxWriter::MXRSaxWriter(const std::string& directory, const std::string& fileName, const std::string& rootName)
    : m_rootName(rootName), m_directory(directory), m_fileName(fileName)
{
}

long MXRSaxWriter::startDocument(XmlAttributeList* rootAttributes)
{
    SecureString<std::string>::Reset(m_document);
    m_document += std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    return startElement(m_rootName, rootAttributes);
}

long MXRSaxWriter::startElement(const std::string& name, XmlAttributeList* attributes)
{
    m_document += "\n<" + name;
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            std::string piece = " " + std::string(attribute.first.c_str()) + "=\"" +
                                escapeAttribute(attribute.second) + "\"";
            m_document += piece;
            SecureString<std::string>::Reset(piece);
        }
    }
    m_document += std::string(">");
    return 0;
}

long MXRSaxWriter::characters(const std::string& text)
{
    if (text.empty()) return 0;
    // "]]>" may not stand in character data either, so it takes the CDATA form as well.
    const bool plain = std::memchr(text.data(), '&', text.size()) == nullptr &&
                       std::memchr(text.data(), '<', text.size()) == nullptr && text.find("]]>") == std::string::npos;
    if (plain) {
        m_document += text;
        return 0;
    }
    std::string wrapped = cdataWrapper(text);
    m_document += wrapped;
    SecureString<std::string>::Reset(wrapped);
    return 0;
}

long MXRSaxWriter::endElement(const std::string& name)
{
    m_document += "</" + name + ">";
    return 0;
}

long MXRSaxWriter::endDocument()
{
    m_document += "\n</" + m_rootName + ">\n";
    return 0;
}

std::string MXRSaxWriter::cdataWrapper(const std::string& text) const
{
    std::string result;
    std::string rest = text;
    for (std::size_t p = rest.find("]]>"); p != std::string::npos; p = rest.find("]]>")) {
        result += "<![CDATA[" + rest.substr(0, p + 2) + "]]>";
        rest.erase(0, p + 2);
    }
    result += "<![CDATA[" + rest + "]]>";
    return result;
}

long MXRSaxWriter::writeDocument()
{
    if (!MakeSureDirectoryPathExists(m_directory.c_str())) {
        VX_LOG_RC_MSG('E', "MXRSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED, "Error creating needed directory");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string path = m_directory + m_fileName;
    const std::string& text = m_document;
    const int error = vxplatform::ReplaceFile(path, text.c_str(), std::strlen(text.c_str()), m_fileMode, false);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "vxplatform::ReplaceFile", error, "File: %s\nError: %s", LogSafeText::Escape(path).c_str(),
                      std::strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
