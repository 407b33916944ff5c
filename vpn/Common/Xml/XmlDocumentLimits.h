// XmlDocumentLimits: the caps on an XML document from a gateway, and the scan of its bytes that
// checks them before libxml2 reads any of it. Part of the XML layer in vpn/Common/Xml.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// libxml2 compares each attribute of a start tag with every earlier one of the same tag before any
// callback sees the tag (one element with 160,000 attributes costs it tens of seconds); it keeps
// each name it reads (of an element, an attribute, an instruction's target, and a namespace when
// it reads namespaces) in a dictionary whose table stops growing at 4,608 slots, so that each
// lookup walks a chain of one in 4,608 of the distinct names and, past some ten thousand of them,
// its cost grows with the square of their number; and each element a reader keeps costs a few
// hundred bytes. A document from outside that is bound by these caps is scanned in time linear
// in its size (once, or twice for one of more names in all than the cap allows distinct ones),
// and refused before libxml2 starts when it passes one. The scan reads the markup as libxml2 does
// for every document it accepts: UTF-8 (libxml2 is told to ignore a declared encoding), only XML
// characters, no '<' inside an attribute value, a processing instruction or a declaration, no
// internal DTD subset. A document it cannot read that way is refused too, so libxml2 never parses
// a tag the scan did not count. Immutable.
struct XmlDocumentLimits
{
    std::size_t maxBytes;
    std::size_t maxElements;
    std::size_t maxAttributesPerElement;
    std::size_t maxDepth;  // elements open at once
    // Names of elements, attributes and instruction targets, and values of namespace
    // declarations: each distinct one counted once, however often it stands.
    std::size_t maxDistinctNames;

    // 0 when text stays within the caps; GLOBAL_ERROR_BAD_PARAMETER for a cap passed,
    // GLOBAL_ERROR_NOT_IMPLEMENTED for an internal DTD subset, GLOBAL_ERROR_UNEXPECTED for bytes
    // that are no UTF-8 XML or markup the scan cannot read. why receives a short description of a
    // refusal (no text of the document). Reads nothing outside text.
    [[nodiscard]] long check(std::string_view text, std::string& why) const;
};

// Gateway replies and the XML documents the client downloads: a few kilobytes each, with a few
// dozen elements of a handful of attributes, nested a few levels, of a few dozen to a few hundred
// distinct names; the caps are far above that. The cap of distinct names stays where libxml2's
// dictionary costs what it costs for a few: 2 MB of elements of 32 attributes each costs libxml2
// as much with 10,000 distinct names as with 32, 1.7 times that with 15,000, 3 times with 100,000
// and 10 times with 200,000. At these caps MXRSaxParser, which ends a parse at its first fatal
// error, reads any document in time proportional to its size.
inline constexpr XmlDocumentLimits GATEWAY_XML_LIMITS = {
    2U * 1024U * 1024U,  // bytes
    50000,               // elements
    32,                  // attributes of one element
    64,                  // depth
    10000,               // distinct names
};
