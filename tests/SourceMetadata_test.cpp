/*
 * Checks how title, author and language are taken from a source: from the head of a web page, from
 * the style rules of a word processor's page and from the core properties inside a .docx. Two
 * helpers come first, one that tidies language tags and one that turns a book's id into a UUID.
 * The tests share one rule: a value that is missing or does not fit gives an empty string and not
 * an error. Language values found in pages and documents are held to the same tag form that the
 * first test pins down.
 */
#include "markup/SourceMetadata.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm;

namespace {

TEST(SourceMetadata, LanguageTags) {
    // Blanks around the tag are cut, an underscore becomes a hyphen, and case is set by part:
    // "zh-hant-tw" gives "zh-Hant-TW". Refused tags give "" and are not repaired: an empty part as
    // in "en-", a first part of one letter or with a digit, a language name such as "english", a
    // blank inside, or a part of 14 letters as in the last but one filled case.
    const struct {
        const char* text;
        const char* tag;
    } cases[] = {
        {"de", "de"},
        {" EN ", "en"},
        {"en-US", "en-US"},
        {"pt_br", "pt-BR"},
        {"zh-hant-tw", "zh-Hant-TW"},
        {"es-419", "es-419"},
        {"deu", "deu"},
        {"en-", ""},
        {"-en", ""},
        {"english", ""},
        {"e", ""},
        {"e1", ""},
        {"en US", ""},
        {"en-verylongsubtag", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageTagOf(c.text), c.tag) << c.text;
}

TEST(SourceMetadata, BookIdentifiers) {
    // A UUID stays itself in the form the program writes its own.
    EXPECT_EQ(BookIdentifierFor(" {0b7e4e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b}\n"),
              "0B7E4E8A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
    // The urn:uuid: prefix is dropped just as the braces and blanks are above, so all three
    // spellings of one id meet in the same upper-case form.
    EXPECT_EQ(BookIdentifierFor("urn:uuid:0b7e4e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"),
              "0B7E4E8A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
    // Any other id gives the version-5 UUID of our namespace (values as a
    // separate implementation of RFC 4122 computes them; the long one spans
    // two hash blocks).
    EXPECT_EQ(BookIdentifierFor("Lee_Ann_Sea_Tale"), "D9BDD9E5-5EA5-5D69-ABFE-48A5DE9D36DA");
    // A version-5 UUID hashes the 16 namespace bytes and then the name: 16 + 100 = 116 bytes, more
    // than one 64-byte block of SHA-1. The shorter id, 16 + 16 = 32 bytes, stays within one.
    EXPECT_EQ(BookIdentifierFor(std::string(100, 'x')), "433CD77E-076D-5B94-B8CD-77EC8CDCBA10");
    EXPECT_NE(BookIdentifierFor("Lee_Ann_Sea_Tal"), BookIdentifierFor("Lee_Ann_Sea_Tale"));
    // An id of nothing but blanks gives no identifier. Hashing it would give every book without an
    // id the same UUID.
    EXPECT_EQ(BookIdentifierFor(" \n\t"), "");
}

TEST(SourceMetadata, HtmlHead) {
    const struct {
        const char* what;
        const char* page;
        // Title and author are markup text and not plain text. Runs of blanks and line breaks
        // become one space and the ends are cut. &amp; and &#33; stay as they are, while &eacute;
        // becomes its two UTF-8 bytes.
        TSourceMetadata expected;
    } cases[] = {
        {"all three",
         "<!DOCTYPE html><HTML lang=\"en-us\"><head>\n<Title>\n  The  Sea\n &amp; "
         "Sky&#33;&eacute;\n"
         "</Title>\n<meta name=\"Author\" content=\" Ann  Lee \"></head><body>x</body></html>",
         {"The Sea &amp; Sky&#33;\xC3\xA9", "Ann Lee", "en-US"}},
        {"xml:lang before lang",
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"de\" lang=\"fr\"><head>"
         "<title>T</title></head></html>",
         {"T", "", "de"}},
        {"no tag, no language",
         "<html lang=\"English\"><head><title></title></head></html>",
         {"", "", ""}},
        {"body titles and metas do not count",
         "<html><head></head><body><title>Not</title><meta name=\"author\" content=\"No\">"
         "</body></html>",
         {"", "", ""}},
        {"other metas", "<head><meta name=\"description\" content=\"d\"></head>", {"", "", ""}},
        // As a word processor writes its pages: XHTML-style tags, the
        // document's language on the body.
        {"self-closing metas, language on the body",
         "<html><head><title>Report</title><meta name=\"author\" content=\"Ann Lee\"/></head>"
         "<body lang=\"ru-RU\" dir=\"ltr\"><p>x</p></body></html>",
         {"Report", "Ann Lee", "ru-RU"}},
        {"the html element's language wins",
         "<html lang=\"de\"><head></head><body lang=\"fr\">",
         {"", "", "de"}},
        {"no body language after other markup",
         "<html><head></head><p lang=\"fr\">x</p>",
         {"", "", ""}},
    };
    for (const auto& c : cases) {
        const TSourceMetadata meta = HtmlMetadata(c.page);
        // The three parts are compared one by one, so a failure shows which of them is wrong.
        EXPECT_EQ(meta.Title, c.expected.Title) << c.what;
        EXPECT_EQ(meta.Author, c.expected.Author) << c.what;
        EXPECT_EQ(meta.Language, c.expected.Language) << c.what;
    }
}

// The language comes from so-language in the p.western rule of a style element. The p.cjk rule
// does not count, and neither does the body's lang: with no so-language in p.western the answer is
// "" and not "en-US". The same words in body text are ignored, and a page cut off inside the value
// gives "".
TEST(SourceMetadata, WordProcessorPageLanguage) {
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"<html><head><style>p { color: #000 }\n\t\tp.western { font-size: 12pt; so-language: "
         "ru-RU }\n p.cjk { so-language: zh-CN }</style></head><body lang=\"en-US\">",
         "ru-RU"},
        {"<html><head><style>p.western { font-size: 12pt }</style></head><body lang=\"en-US\">",
         ""},
        {"<html><head></head><body><p>p.western { so-language: de }</p></body></html>", ""},
        {"<style>p.western { so-language: xx-", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordProcessorPageLanguage(c.page), c.expected) << c.page;
}

// Carries neighbours that must not be mistaken for the wanted values: a subject beside the title,
// and cp:lastModifiedBy, whose "Bob" must not turn up as an author.
const std::string CoreXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties "
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
    "<dc:title>Letters &amp; Notes</dc:title><dc:subject>s</dc:subject>"
    "<dc:creator>Ann Lee</dc:creator><cp:lastModifiedBy>Bob</cp:lastModifiedBy>"
    "<dc:language>pt-BR</dc:language><dcterms:created>2020-01-01</dcterms:created>"
    "</cp:coreProperties>";

TEST(SourceMetadata, DocxCoreProperties) {
    qmtest::TScratchDir scratch;
    const std::string docx = scratch.File("letters.docx");
    ASSERT_TRUE(qmtest::WriteZip(docx, {{"[Content_Types].xml", "<Types/>"},
                                        {"word/document.xml", "<w:document/>"},
                                        {"docProps/core.xml", CoreXml}}));
    const TSourceMetadata meta = ReadSourceMetadata(docx);
    // The entity stays escaped, the same form in which HtmlMetadata returns a title.
    EXPECT_EQ(meta.Title, "Letters &amp; Notes");
    EXPECT_EQ(meta.Author, "Ann Lee");
    EXPECT_EQ(meta.Language, "pt-BR");

    // Without core properties, or not a zip at all: nothing, and no failure.
    const std::string bare = scratch.File("bare.docx");
    ASSERT_TRUE(qmtest::WriteZip(bare, {{"word/document.xml", "<w:document/>"}}));
    EXPECT_EQ(ReadSourceMetadata(bare).Title, "");
    // The name says .docx but the bytes are RTF, so opening it as a zip fails; that must end in
    // empty values.
    const std::string rtf = scratch.File("rtf.docx");
    qmtest::WriteFile(rtf, "{\\rtf1 x}");
    EXPECT_EQ(ReadSourceMetadata(rtf).Title, "");
    // The same part in another kind of file is not read.
    const std::string other = scratch.File("letters.doc");
    // Copies the very same bytes under another extension, so the empty title can only come from
    // the name.
    std::filesystem::copy_file(docx, other);
    EXPECT_EQ(ReadSourceMetadata(other).Title, "");
}

TEST(SourceMetadata, CorePropertiesWithSeveralCreatorsAndEmptyValues) {
    // Written without xmlns declarations, so the elements must be found by their prefixed names
    // alone. The empty <dc:title/> must not take its text from the creator that follows. Creators
    // are joined with "; " after each is tidied: " Bob\n Ray " becomes "Bob Ray". "Deutsch" is a
    // name and not a tag, so the language stays empty.
    const TSourceMetadata meta = CorePropertiesMetadata(
        "<cp:coreProperties><dc:title/><dc:creator>Ann</dc:creator>"
        "<dc:creator> Bob\n Ray </dc:creator><dc:language>Deutsch</dc:language>"
        "</cp:coreProperties>");
    EXPECT_EQ(meta.Title, "");
    EXPECT_EQ(meta.Author, "Ann; Bob Ray");
    EXPECT_EQ(meta.Language, "");
}

} // namespace
