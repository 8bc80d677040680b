/*
 * Checks the fonts and the style sheet embedded in the program against the files they come from,
 * then proves them usable in a real book. The last test writes the embedded data out as templates,
 * copies what the sheet needs into a hand-written EPUB, packs it with zip and runs EPUBCheck on
 * it. The tests need the Liberation fonts installed under /usr/share/fonts, the zip program and
 * the source tree's style.css.
 */
#include "resources/EmbeddedResources.h"

#include "core/UStyles.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <array>

using namespace qm;
using qmtest::ReadFile;
using qmtest::TScratchDir;
using qmtest::WriteFile;
namespace fs = std::filesystem;

// The order is part of the check: fonts are compared by index, so inserting or moving one fails
// here even if its data is right.
TEST(ResourcesFonts, ElevenLiberationFontsByteForByte) {
    const std::array<std::string, 11> order = {
        "LiberationSerif-Regular.ttf",      "LiberationSerif-Italic.ttf",
        "LiberationSerif-Bold.ttf",         "LiberationSerif-BoldItalic.ttf",
        "LiberationSans-Regular.ttf",       "LiberationSans-Italic.ttf",
        "LiberationSans-Bold.ttf",          "LiberationSans-BoldItalic.ttf",
        "LiberationSansNarrow-Regular.ttf", "LiberationSansNarrow-Bold.ttf",
        "LiberationMono-Regular.ttf"};
    const auto fonts = EmbeddedFonts();
    ASSERT_EQ(fonts.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(fonts[i].Name, order[i]);
        const std::string onDisk = ReadFile("/usr/share/fonts/truetype/liberation/" + order[i]);
        ASSERT_FALSE(onDisk.empty()) << order[i];
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole font files.
        EXPECT_TRUE(fonts[i].Data == onDisk) << order[i];
        // A TrueType file opens with these four bytes. The explicit length is needed because the
        // literal starts with a zero byte and would otherwise count as empty.
        EXPECT_EQ(fonts[i].Data.substr(0, 4), std::string_view("\x00\x01\x00\x00", 4)) << order[i];
    }
}

TEST(ResourcesStyleSheet, EmbeddedSheetIsTheSourceFile) {
    // lexically_normal resolves the ".." parts in the text of the path alone: a data directory of
    // x/tests/data leads to x/resources/style.css.
    const std::string source =
        ReadFile((fs::path(QM_TEST_DATA_DIR) / "../../resources/style.css").lexically_normal());
    // Without this, an empty source and an empty embedded sheet would count as equal.
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(DefaultStyleSheetText(), source);
}

// A minimal book around the default style sheet and the fonts it names must
// pass EPUBCheck: the sheet is valid CSS and names only files of the book.
TEST(ResourcesStyleSheet, BookWithDefaultSheetPassesEpubCheck) {
    TScratchDir dir;
    const std::string templates = dir.Dir() + "templates/";
    const std::string book = dir.Dir() + "book/";
    const std::string oebps = book + "OEBPS/";
    WriteFile(templates + "style.css", std::string(DefaultStyleSheetText()));
    for (const TEmbeddedFile& font : EmbeddedFonts())
        WriteFile(templates + "fonts/" + std::string(font.Name), std::string(font.Data));
    fs::create_directories(oebps);

    std::string manifest;
    int id = 0;
    // The callback fills the manifest while files are copied, so this has to run before
    // content.opf is written.
    CopyStylesAndFonts({"", "style.css"}, templates, oebps, [&](const std::string& path) {
        // Manifest links are resolved from the folder of content.opf, so the path is made relative
        // to OEBPS.
        const std::string href = fs::relative(path, oebps).string();
        const bool css = href.ends_with(".css");
        // The letter in front is required, as an XML id cannot begin with a digit. The ids f1, f2
        // and so on also stay clear of "ncx", "p" and "uid" used in the same package file.
        manifest += "<item id=\"f" + std::to_string(++id) + "\" href=\"" + href +
                    "\" media-type=\"" + (css ? "text/css" : "application/x-font-truetype") +
                    "\"/>\n";
    });
    // Twelve files were laid out, the sheet and eleven fonts. A count of nine shows that copying
    // follows the sheet and does not take the whole folder.
    ASSERT_EQ(id, 9);

    // The content must be exactly this text; even a line break at the end would make the EPUB
    // invalid.
    WriteFile(book + "mimetype", "application/epub+zip");
    WriteFile(book + "META-INF/container.xml",
              "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>"
              "<rootfile full-path=\"OEBPS/content.opf\" "
              "media-type=\"application/oebps-package+xml\"/></rootfiles>\n</container>\n");
    WriteFile(oebps + "content.opf",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"uid\" "
              "version=\"2.0\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n<dc:title>t</dc:title>\n"
              "<dc:language>en</dc:language>\n<dc:identifier "
              "id=\"uid\">urn:uuid:6f1c1f7e-2d3b-4c55-9a1e-1b2c3d4e5f60</dc:identifier>\n"
              "</metadata>\n<manifest>\n<item id=\"ncx\" href=\"toc.ncx\" "
              "media-type=\"application/x-dtbncx+xml\"/>\n<item id=\"p\" href=\"p.html\" "
              "media-type=\"application/xhtml+xml\"/>\n" +
                  manifest +
                  "</manifest>\n<spine toc=\"ncx\"><itemref idref=\"p\"/></spine>\n"
                  "</package>\n");
    // The dtb:uid here must equal the dc:identifier in content.opf, so change both together.
    WriteFile(oebps + "toc.ncx",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
              "<head><meta name=\"dtb:uid\" "
              "content=\"urn:uuid:6f1c1f7e-2d3b-4c55-9a1e-1b2c3d4e5f60\"/></head>\n"
              "<docTitle><text>t</text></docTitle>\n<navMap><navPoint id=\"n1\" playOrder=\"1\">"
              "<navLabel><text>t</text></navLabel><content src=\"p.html\"/></navPoint></navMap>\n"
              "</ncx>\n");
    // The page links the same style list that was given to CopyStylesAndFonts, so each sheet it
    // names should be in the manifest.
    WriteFile(oebps + "p.html",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD "
              "XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html "
              "xmlns=\"http://www.w3.org/1999/xhtml\">\n<head><title>t</title>\n" +
                  StyleLinks(dir.File("none.html"), {"", "style.css"}, {}) +
                  "\n</head>\n<body><h1>t</h1><p>text</p></body>\n</html>\n");

    const std::string epub = dir.File("t.epub");
    // EPUB wants mimetype as the first entry, uncompressed and without extra fields, which is what
    // -0 and -X provide. The second call adds to the same archive, so the two must keep this
    // order. Both run inside the book folder to keep its name out of the entry paths.
    ASSERT_EQ(qmtest::RunProgram({"zip", "-X0q", epub, "mimetype"}, book).ExitCode, 0);
    ASSERT_EQ(qmtest::RunProgram({"zip", "-X9rq", epub, "META-INF", "OEBPS"}, book).ExitCode, 0);
    const auto check = qmtest::RunEpubCheck(epub);
    EXPECT_TRUE(check.Valid) << check.Report;
}
