#include "wordimport/XmlTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qm {
namespace {

std::uint8_t Kinds(std::string_view uri) {
    if (uri == "urn:a")
        return 1;
    if (uri == "urn:b")
        return 2;
    return 9; // known to the tree, unknown to the caller
}

// Each element as kind:name, its attributes as kind:name=value, text quoted.
std::string Show(const TXmlNode* node) {
    std::string out;
    for (; node != nullptr; node = node->Next) {
        if (!node->Element) {
            out += "\"" + std::string(node->Text) + "\"";
            continue;
        }
        out += "<" + std::to_string(node->UriKind) + ":" + std::string(node->Name);
        for (const TXmlAttr* a = node->Attrs; a != nullptr; a = a->Next)
            out += " " + std::to_string(a->UriKind) + ":" + std::string(a->Name) + "=" +
                   std::string(a->Value);
        out += ">" + Show(node->Children) + "</>";
    }
    return out;
}

TEST(XmlTree, NamesResolveByNamespaceNotByPrefix) {
    struct TCase {
        const char* Xml;
        const char* Tree;
    } cases[] = {
        // Any prefix, or the default namespace, names the same thing.
        {R"(<p:r xmlns:p="urn:a"><p:t/></p:r>)", "<1:r><1:t></></>"},
        {R"(<r xmlns="urn:a"><t/></r>)", "<1:r><1:t></></>"},
        // The default namespace is not an attribute's; a prefixed one is.
        {R"(<r xmlns="urn:a" xmlns:q="urn:b" v="1" q:v="2"/>)", "<1:r 0:v=1 2:v=2></>"},
        // A declaration holds inside its element only.
        {R"(<a:r xmlns:a="urn:a"><a:x xmlns:a="urn:b"><a:y/></a:x><a:z/></a:r>)",
         "<1:r><2:x><2:y></></><1:z></></>"},
        // Undeclaring the default namespace, an undeclared prefix, a
        // namespace the caller does not know.
        {R"(<r xmlns="urn:a"><s xmlns=""/><n:u/><v xmlns="urn:other"/></r>)",
         "<1:r><0:s></><0:u></><9:v></></>"},
    };
    for (const auto& c : cases) {
        std::string failure;
        const TXmlTree tree = TXmlTree::Parse(c.Xml, Kinds, &failure);
        EXPECT_EQ(Show(tree.Root()), c.Tree) << c.Xml << " " << failure;
    }
}

TEST(XmlTree, TextIsKeptAsWritten) {
    struct TCase {
        const char* Xml;
        const char* Tree;
    } cases[] = {
        // References and CDATA join the text around them.
        {"<t>a&amp;b&#x41;<![CDATA[<c>]]>d</t>", "<0:t>\"a&bA<c>d\"</>"},
        // Blanks alone are text.
        {"<r><t>  </t> <t/></r>", "<0:r><0:t>\"  \"</>\" \"<0:t></></>"},
        {"<t>\xD0\x9F\xD1\x80\xD0\xB8</t>", "<0:t>\"\xD0\x9F\xD1\x80\xD0\xB8\"</>"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><t>caf\xE9</t>", "<0:t>\"caf\xC3\xA9\"</>"},
        // Attribute values are normalised as XML says.
        {"<t v='a&lt;&#10;b\tc'/>", "<0:t 0:v=a<\nb c></>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(TXmlTree::Parse(c.Xml, Kinds).Root()), c.Tree) << c.Xml;
    // A part in UTF-16, known by its byte order mark, reads as the same text.
    std::string utf16 = "\xFF\xFE";
    for (const char16_t c : std::u16string(u"<t>a\u041F</t>"))
        utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    EXPECT_EQ(Show(TXmlTree::Parse(utf16, Kinds).Root()), "<0:t>\"a\xD0\x9F\"</>");
}

// What a caller leaves out goes with all within it, by namespace and name;
// the declarations it made hold for nothing after it.
TEST(XmlTree, ElementsLeftOutAreNotBuilt) {
    const auto skip = [](std::uint8_t kind, std::string_view name) {
        return kind == 1 && name == "skip";
    };
    const TXmlTree tree = TXmlTree::Parse(
        R"(<a:r xmlns:a="urn:a"><a:skip><a:inner/>text</a:skip>)"
        R"(<x:skip xmlns:x="urn:a" xmlns:a="urn:b"/><a:keep/><b:skip xmlns:b="urn:b"/></a:r>)",
        Kinds, nullptr, skip);
    EXPECT_EQ(Show(tree.Root()), "<1:r><1:keep></><2:skip></></>");
    // The document element is always there.
    EXPECT_EQ(
        Show(TXmlTree::Parse(R"(<skip xmlns="urn:a"><skip/></skip>)", Kinds, nullptr, skip).Root()),
        "<1:skip></>");
}

TEST(XmlTree, PrefixesInValuesResolveWhereTheyStand) {
    const TXmlTree tree =
        TXmlTree::Parse(R"(<r xmlns:a="urn:a"><c xmlns:b="urn:b" Requires="a b"/><d/></r>)", Kinds);
    const TXmlNode* c = tree.Root()->Children;
    const TXmlNode* d = c->Next;
    EXPECT_EQ(TXmlTree::LookupPrefix(c, "a").value_or("-"), "urn:a");
    EXPECT_EQ(TXmlTree::LookupPrefix(c, "b").value_or("-"), "urn:b");
    EXPECT_FALSE(TXmlTree::LookupPrefix(d, "b"));
    EXPECT_FALSE(TXmlTree::LookupPrefix(d, "zz"));
}

TEST(XmlTree, BrokenDocumentsGiveNoTreeAndTheirReason) {
    struct TCase {
        const char* Xml;
        const char* Reason;
    } cases[] = {
        {"<r><t></r>", "line 1"},
        {"", "document element"},
        {"<r/><r/>", "more than one root element"},
        {"<r>\n<t a='1' a=>\n</r>", "line 2"},
        // A code page the parser does not read, or broken bytes: refused
        // rather than read with letters lost.
        {"<?xml version='1.0' encoding='windows-1252'?><r>caf\xE9</r>", "not UTF-8"},
        {"<r a='\xFF'/>", "not UTF-8"},
    };
    for (const auto& c : cases) {
        std::string failure;
        EXPECT_EQ(TXmlTree::Parse(c.Xml, Kinds, &failure).Root(), nullptr) << c.Xml;
        EXPECT_NE(failure.find(c.Reason), std::string::npos) << c.Xml << ": " << failure;
    }
}

// No entity a document declares is expanded and no outside file is read: a
// reference to any but XML's own five stays in the text as it was written,
// so entities that multiply stay one short reference.
TEST(XmlTree, DeclaredAndOutsideEntitiesAreNeverExpanded) {
    const auto secret = std::filesystem::temp_directory_path() / "qm_xmltree_secret.txt";
    std::ofstream(secret) << "SECRET";
    std::string laughs = "<!ENTITY l0 'ha'>";
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    const std::string xml = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY s SYSTEM 'file://" +
                            secret.string() + "'>" + laughs +
                            "]><r>a&s;b &l10; &undeclared;&amp;</r>";
    std::string failure;
    const TXmlTree tree = TXmlTree::Parse(xml, Kinds, &failure);
    std::filesystem::remove(secret);
    ASSERT_NE(tree.Root(), nullptr) << failure;
    EXPECT_EQ(Show(tree.Root()), "<0:r>\"a&s;b &l10; &undeclared;&\"</>");
}

} // namespace
} // namespace qm
