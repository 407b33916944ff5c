// Tests of XmlDocumentLimits' scan of a gateway document's bytes, against libxml2's own reading
// of the same bytes. Mirrors vpn/Common/Xml/XmlDocumentLimits.cpp.
// ctest label: xml
#include "Xml/XmlDocumentLimits.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "ResultCodes.h"

namespace {

// Whether libxml2 reads text as a well-formed document, as UTF-8 whatever it declares.
bool libxml2Accepts(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    const bool accepted = doc != nullptr;
    xmlFreeDoc(doc);
    return accepted;
}

}  // namespace

// Every byte value, and sequences of two to four bytes, well formed or not, placed at each offset
// of a run of plain text, so that each lands at every place of the sixteen- and sixty-four-byte
// steps the scan may take: the scan accepts exactly what libxml2 reads, and names the first byte it
// refuses.
TEST(XmlDocumentLimits, CharacterCheckAgreesWithLibxml2AtEveryOffset)
{
    std::vector<std::string> pieces;
    for (int byte = 0; byte < 256; ++byte)
        if (byte != '<' && byte != '&') pieces.emplace_back(1, static_cast<char>(byte));
    for (const char* sequence : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xef\xbf\xbe",
                                 "\xed\xa0\x80", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xe2\x82", "\xc3\x28",
                                 "\t\n\r", "\r\n", "\x7f\x7f"})
        pieces.emplace_back(sequence);
    const std::string head = "<r>";
    for (const std::string& piece : pieces) {
        for (std::size_t offset = 0; offset < 66; ++offset) {
            std::string document = head + std::string(offset, 'a') + piece + std::string(67, 'b') + "</r>";
            SCOPED_TRACE(testing::Message() << "piece " << testing::PrintToString(piece) << " at " << offset);
            std::string why;
            const long result = GATEWAY_XML_LIMITS.check(document, why);
            const bool accepted = libxml2Accepts(document);
            EXPECT_EQ(result == 0, accepted) << why;
            if (!accepted && result != 0)
                EXPECT_EQ(why, "not UTF-8 XML characters at byte " + std::to_string(head.size() + offset));
        }
    }
}

// Tags, comments, CDATA sections, instructions and a declaration in every mix: the elements
// counted are those libxml2 reads, so the element cap falls exactly where the document has one
// element too many.
TEST(XmlDocumentLimits, CountsTheElementsAmongOtherMarkup)
{
    const std::vector<std::string> documents = {
        "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r><a/><b x='1'></b><!-- <c/> --></r>",
        "<r><![CDATA[<c/><d/>]]><?p text?><a\n\tx=\"1\"\ny='2'/><b/></r>",
        "<r ><a></a ><b/><!----></r >",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ASSERT_TRUE(libxml2Accepts(document));
        std::string why;
        EXPECT_EQ((XmlDocumentLimits{4096, 3, 4, 4, 64}.check(document, why)), 0) << why;
        EXPECT_EQ((XmlDocumentLimits{4096, 2, 4, 4, 64}.check(document, why)), GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(why, "too many elements (more than 2)");
    }
}

// Each name libxml2 keeps in its dictionary counts once however often it stands: of an element, an
// attribute and an instruction's target, and the value of a namespace declaration (one dictionary
// holds them all, so a value that spells a name counts with it). Each document is read at a cap
// of as many distinct names as it holds, and refused at one fewer.
TEST(XmlDocumentLimits, CountsEachDistinctNameOnce)
{
    struct Case
    {
        const char* name;
        std::string document;
        std::size_t names;
    };
    const Case cases[] = {
        {"element names", "<r><a/><b></b><c><a/></c><b/></r>", 4},
        {"attribute names", "<r a='1'><e b='2' c=\"3\"/><e a='4' b='5'/><e\nc = '6'/></r>", 5},
        {"instruction targets", "<?p1 x?><r><?p2?><?p1 y?><?p3\t?></r><?p2 z?>", 4},
        {"namespace values", "<r xmlns='urn:a'><e xmlns:p='urn:b' p:x='1'/><e xmlns:p='urn:a'/></r>", 7},
        {"a value that spells a name", "<a xmlns:a='a'><a/></a>", 2},
        {"one name of every kind", "<?a?><a a='1'><?a b?><a a=''/></a>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(libxml2Accepts(c.document));
        std::string why;
        EXPECT_EQ((XmlDocumentLimits{4096, 16, 4, 4, c.names}.check(c.document, why)), 0) << why;
        EXPECT_EQ((XmlDocumentLimits{4096, 16, 4, 4, c.names - 1}.check(c.document, why)), GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(why, "too many distinct names (more than " + std::to_string(c.names - 1) + ")");
    }
}

// Names of every length up to well past a sixteen-byte step, in start and end tags: each name is
// read to its exact end (a longer or shorter end tag closes nothing, so the element stays open for
// the depth cap), a byte no name may hold is refused where libxml2 refuses it too, and a tag cut off
// after its name at the end of the text is refused.
TEST(XmlDocumentLimits, ReadsNamesOfEveryLengthToTheirEnd)
{
    const std::string letters = "Name0123-._:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string name = letters.substr(0, length);
        SCOPED_TRACE(name);
        struct Case
        {
            std::string document;
            XmlDocumentLimits limits;
            long expected;
        };
        std::vector<Case> cases = {
            {"<r><" + name + "></" + name + "><" + name + "\n/><" + name + " a='1'/></r>", {4096, 4, 4, 2, 64}, 0},
            {"<r><" + name + "></" + name + "><" + name + "\n/><" + name + " a='1'/></r>", {4096, 3, 4, 2, 64},
             GLOBAL_ERROR_BAD_PARAMETER},
            {"<r><" + name + "></" + name + "x><c/></" + name + "></r>", {4096, 4, 4, 2, 64}, GLOBAL_ERROR_BAD_PARAMETER},
            {"<r><" + name + "!></" + name + "></r>", {4096, 4, 4, 4, 64}, GLOBAL_ERROR_UNEXPECTED},
            {"<r><" + name + "\x01></" + name + "></r>", {4096, 4, 4, 4, 64}, GLOBAL_ERROR_UNEXPECTED},
            {"<r><" + name, {4096, 4, 4, 4, 64}, GLOBAL_ERROR_UNEXPECTED},
            {"<r><" + name + "></" + name, {4096, 4, 4, 4, 64}, GLOBAL_ERROR_UNEXPECTED},
        };
        if (length > 1)
            cases.push_back({"<r><" + name + "></" + name.substr(0, length - 1) + "><c/></" + name + "></r>",
                             {4096, 4, 4, 2, 64}, GLOBAL_ERROR_BAD_PARAMETER});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.document);
            std::string why;
            EXPECT_EQ(c.limits.check(c.document, why), c.expected) << why;
            // Within the caps the scan accepts what libxml2 reads; a mismatched end tag is left to
            // libxml2 to refuse.
            if (c.expected == 0 || c.expected == GLOBAL_ERROR_UNEXPECTED)
                EXPECT_EQ(libxml2Accepts(c.document), c.expected == 0);
        }
    }
}
