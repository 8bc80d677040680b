// Files that sources and style sheets only name: pictures judged by their
// bytes, a saved site's pictures above the page, and the urls of style sheets
// and style attributes, each kept in the book or taken out with its rule.

#include "app/ForeignFiles.h"
#include "core/UImages.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "markup/CssUrls.h"
#include "tests/BuildFixture.h"
#include "tests/VipsStart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

std::string PictureBytes(TPictureKind kind) {
    qmtest::StartVips();
    const vips::VImage picture =
        (vips::VImage::black(6, 4, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{200, 120, 40})
            .cast(VIPS_FORMAT_UCHAR);
    VipsBlob* blob = kind == TPictureKind::Jpeg  ? picture.jpegsave_buffer()
                     : kind == TPictureKind::Png ? picture.pngsave_buffer()
                                                 : picture.gifsave_buffer();
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

const std::string Jpeg = PictureBytes(TPictureKind::Jpeg);
const std::string Png = PictureBytes(TPictureKind::Png);
const std::string Gif = PictureBytes(TPictureKind::Gif);

// The files of the book's pages and sheets that urls and src values name.
std::set<std::string> NamedFiles(const std::vector<TZipEntry>& entries) {
    static const std::regex reference(R"((?:src=["']|url\(["']?)([^"')]+))");
    static const std::regex comment(R"(/\*[\s\S]*?\*/)");
    std::set<std::string> named;
    for (const TZipEntry& entry : entries) {
        if (!entry.Name.ends_with(".html") && !entry.Name.ends_with(".css"))
            continue;
        const std::string folder = fs::path(entry.Name.substr(6)).parent_path().string();
        const std::string text = std::regex_replace(entry.Data, comment, " ");
        for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it)
            named.insert((fs::path(folder) / (*it)[1].str()).lexically_normal().string());
    }
    return named;
}

class ForeignFiles : public TBuildFixture {
protected:
    fs::path Site() { return Out.Path() / "src" / "site"; }

    void Put(const std::string& relative, const std::string& bytes) {
        fs::create_directories((Site() / relative).parent_path());
        WriteFile(Site() / relative, bytes);
    }

    // Builds the book of one page; its entries, with the book checked.
    std::vector<TZipEntry> Build(const std::string& pagePath, const std::string& body,
                                 const std::string& extraSheet = {}) {
        Put(pagePath, "<html><head><title>t</title></head><body>" + body + "</body></html>");
        auto job = Job({(Site() / pagePath).string()});
        if (!extraSheet.empty())
            job.CssList += std::string(PathListSeparator) + extraSheet;
        LogStart = LogLines().Count();
        TEPubObject builder(job, Host);
        builder.Build();
        EXPECT_EQ(Host.Books.size(), 1u);
        if (Host.Books.empty())
            return {};
        const auto check = RunEpubCheck(Host.Books[0]);
        EXPECT_TRUE(check.Valid) << check.Report;
        const auto entries = ReadZip(Host.Books[0]);
        const std::string opf = EntryText(entries, "OEBPS/content.opf");
        // Every file a page or sheet names is in the book and its manifest.
        for (const std::string& name : NamedFiles(entries)) {
            EXPECT_TRUE(HasEntry(entries, "OEBPS/" + name)) << name;
            EXPECT_NE(opf.find("href=\"" + name + "\""), std::string::npos) << name << opf;
        }
        return entries;
    }

    std::string Pages(const std::vector<TZipEntry>& entries) {
        std::string pages;
        for (const auto& e : entries)
            if (e.Name.ends_with(".html") && !e.Name.ends_with("title.html"))
                pages += e.Data;
        return pages;
    }

    // Whether one log line of the build holds all the pieces.
    bool Logged(const std::vector<std::string>& pieces) {
        for (const std::string& line : LogLines().LinesFrom(LogStart))
            if (std::all_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
                    return line.find(piece) != std::string::npos;
                }))
                return true;
        return false;
    }

    std::size_t LogStart = 0;
};

TEST_F(ForeignFiles, PicturesAreNamedByTheirBytesWithoutClashing) {
    Put("a.png", Jpeg); // a JPEG saved under the wrong name
    Put("a.jpg", Jpeg + "x");
    Put("b.gif", Png);
    const auto entries =
        Build("page.html", "<p><img src=\"a.png\" alt=\"one\"/><img src=\"a.jpg\" alt=\"two\"/>"
                           "<img src=\"b.gif\" alt=\"three\"/></p>");
    const std::string opf = EntryText(entries, "OEBPS/content.opf");
    const std::string pages = Pages(entries);
    for (const std::string name : {"page/a.jpg", "page/a_1.jpg"}) {
        EXPECT_NE(pages.find("src=\"" + name + "\""), std::string::npos) << pages;
        EXPECT_NE(opf.find("href=\"" + name + "\" media-type=\"image/jpeg\""), std::string::npos)
            << opf;
    }
    EXPECT_NE(opf.find("href=\"page/b.png\" media-type=\"image/png\""), std::string::npos) << opf;
    // Both JPEGs arrive, each under its own name.
    std::set<std::string> jpegs;
    for (const auto& e : entries)
        if (e.Name.ends_with(".jpg"))
            jpegs.insert(e.Data);
    EXPECT_EQ(jpegs, (std::set<std::string>{Jpeg, Jpeg + "x"}));
    EXPECT_EQ(pages.find("a.png"), std::string::npos) << pages;
}

TEST_F(ForeignFiles, FictionBookBinaryIsNamedByItsBytes) {
    const std::string fb2 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body><section>"
        "<p>Text.</p><image l:href=\"#pic.png\"/></section></body>"
        "<binary id=\"pic.png\" content-type=\"image/png\">" +
        EncodeBase64(Jpeg) + "</binary></FictionBook>";
    Put("book.fb2", fb2);
    auto job = Job({(Site() / "book.fb2").string()});
    TEPubObject builder(job, Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    const auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
    const auto entries = ReadZip(Host.Books[0]);
    EXPECT_TRUE(HasEntry(entries, "OEBPS/book/pic.jpg"));
    EXPECT_NE(EntryText(entries, "OEBPS/content.opf")
                  .find("href=\"book/pic.jpg\" media-type=\"image/jpeg\""),
              std::string::npos);
    EXPECT_NE(Pages(entries).find("src=\"book/pic.jpg\""), std::string::npos) << Pages(entries);
}

TEST_F(ForeignFiles, SavedSiteKeepsItsPicturesAndRefusesEverythingElse) {
    Put("images/x.gif", Gif);
    Put("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    Put("x.png", Png);
    fs::create_directories(Site() / "pages");
    fs::create_symlink("/etc/passwd", Site() / "pages" / "link.png");
    ASSERT_EQ(mkfifo((Site() / "pages" / "pipe.gif").c_str(), 0600), 0);
    std::string toRoot;
    const fs::path pages = Site() / "pages";
    for (auto it = std::next(pages.begin()); it != pages.end(); ++it)
        toRoot += "../";
    const std::vector<std::string> refusedImg = {"../etc/passwd", toRoot + "etc/passwd", "link.png",
                                                 "pipe.gif", "../images/none.gif"};
    const std::vector<std::string> refusedUrl = {
        "../etc/passwd", "missing.png", "http://example.com/a.png", "data:image/png;base64,AAAA"};
    std::string body = "<p>Up: <img src=\"../images/x.gif\" alt=\"up\"/></p>"
                       "<div style=\"color:red; background-image:url(../x.png)\">Div</div>";
    for (const std::string& src : refusedImg)
        body += "<p><img src=\"" + src + "\" alt=\"gone\"/></p>";
    for (const std::string& url : refusedUrl)
        body += "<div style=\"color:blue;background:url('" + url + "')\">Para</div>";
    const auto entries = Build("pages/page.html", body);
    const std::string text = Pages(entries);

    EXPECT_TRUE(HasEntry(entries, "OEBPS/page/x.gif"));
    EXPECT_NE(text.find("src=\"page/x.gif\""), std::string::npos) << text;
    EXPECT_TRUE(HasEntry(entries, "OEBPS/page/x.png"));
    EXPECT_NE(text.find("url(page/x.png)"), std::string::npos) << text;
    for (const std::string gone :
         {"passwd", "link.png", "pipe", "none", "missing", "example.com", "data:"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    // The declarations beside a refused url stay.
    EXPECT_NE(text.find("color:blue"), std::string::npos) << text;
    EXPECT_NE(text.find("color:red"), std::string::npos) << text;
    for (const auto& e : entries)
        EXPECT_EQ(e.Data.find("root:x:0:0"), std::string::npos) << e.Name;
    const std::string page = (Site() / "pages" / "page.html").string();
    for (const std::string& src : refusedImg)
        EXPECT_TRUE(Logged({page, src})) << src;
    for (const std::string& url : refusedUrl)
        EXPECT_TRUE(Logged({page, url})) << url;
}

TEST_F(ForeignFiles, StyleSheetUrlsAreKeptInTheBookOrTakenOut) {
    const fs::path templates = Home.Path() / "templates";
    WriteFile(templates / "extra.css", "@import url(more.css);\n@import \"gone.css\";\n"
                                       "@import \"../other/extra.css\";\n"
                                       "p.a { color: red; background: url(inside.png); }\n"
                                       "p.b { background: url(missing.png); color: green }\n"
                                       "p.c { background-image: url(\"notpic.png\") }\n"
                                       "p.d { background: url(../up.gif) }\n");
    WriteFile(templates / "more.css", "p.e { background: url('pics/deep.png'); }\n");
    // Another sheet of the same name goes in under a name of its own.
    WriteFile(Home.Path() / "other" / "extra.css", "p.f { color: blue }\n");
    WriteFile(templates / "inside.png", Jpeg);
    WriteFile(templates / "notpic.png", "text, no picture");
    WriteFile(templates / "pics" / "deep.png", Png);
    WriteFile(Home.Path() / "up.gif", Gif);
    const auto entries = Build("page.html", "<p class=\"a\">x</p>", "extra.css");
    const std::string extra = EntryText(entries, "OEBPS/extra.css");
    const std::string more = EntryText(entries, "OEBPS/more.css");
    EXPECT_NE(extra.find("@import url(more.css);"), std::string::npos) << extra;
    EXPECT_NE(extra.find("@import url(extra_1.css);"), std::string::npos) << extra;
    EXPECT_EQ(EntryText(entries, "OEBPS/extra_1.css"), "p.f { color: blue }\n");
    EXPECT_NE(extra.find("url(inside.jpg)"), std::string::npos) << extra;
    EXPECT_NE(extra.find("url(up.gif)"), std::string::npos) << extra;
    EXPECT_NE(extra.find("color: green"), std::string::npos) << extra;
    EXPECT_NE(extra.find("color: red"), std::string::npos) << extra;
    for (const std::string gone : {"gone.css", "missing", "notpic"})
        EXPECT_EQ(extra.find(gone), std::string::npos) << gone << "\n" << extra;
    EXPECT_NE(more.find("url(pics/deep.png)"), std::string::npos) << more;
    EXPECT_EQ(EntryText(entries, "OEBPS/inside.jpg"), Jpeg);
    EXPECT_TRUE(HasEntry(entries, "OEBPS/fonts/LiberationSerif-Regular.ttf"));
    for (const std::string url : {"gone.css", "missing.png", "notpic.png"})
        EXPECT_TRUE(Logged({"extra.css", url})) << url;
}

// Whatever a sheet holds, a url survives only as the map gave it.
TEST(CssUrls, OnlyAcceptedUrlsRemainAndTheRestIsStillCss) {
    struct TCase {
        std::string Css;
        std::string Expected;
    };
    const auto keepGood = [](const std::string& url, TCssUrlUse) -> std::optional<std::string> {
        if (url.starts_with("good"))
            return "kept/" + url;
        return std::nullopt;
    };
    const TCase cases[] = {
        {"a { b: url(good.png); c: d }", "a { b: url(kept/good.png); c: d }"},
        {"a { b: url(bad.png); c: d }", "a { c: d }"},
        {"a { c: d; b: url( 'bad.png' ) }", "a { c: d;}"},
        {"@import 'bad.css';\na{}", "\na{}"},
        {"@import \"good.css\" screen;", "@import url(kept/good.css) screen;"},
        {"@import nothing;x{}", "x{}"},
        {"@media print { a { b: url(bad) } c { d: e } }", "@media print { a {} c { d: e } }"},
        {"x[y=\"url(bad)\"] { b: c }", "x[y=\"url(bad)\"] { b: c }"},
        {"a { b: url(data:x;y,z); c: d }", "a { c: d }"},
        {"a { b: url(good\\)x) }", "a { b: url(\"kept/good)x\") }"},
        {"a { b: url('good a.png') }", "a { b: url(\"kept/good a.png\") }"},
        {"a { b: url(good.png }", "a {}"},
        {"color: red; background: url(bad.png)", "color: red;"},
        {"/* url(bad) */ a { b: c }", "/* url(bad) */ a { b: c }"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RewriteCssUrls(c.Css, keepGood), c.Expected) << c.Css;
}

// A browser decodes escapes in names and urls, so the map judges what a
// browser would load, and every url-taking function is read.
TEST(CssUrls, EscapedAndStringUrlsAreJudgedDecoded) {
    struct TCase {
        std::string Css;
        std::string Expected;
    };
    std::vector<std::string> judged;
    const auto bookFilesOnly = [&](const std::string& url,
                                   TCssUrlUse) -> std::optional<std::string> {
        judged.push_back(url);
        if (url.find(':') != std::string::npos || LeavesFolder(url))
            return std::nullopt;
        return "kept/" + url;
    };
    const TCase cases[] = {
        {"a { b: u\\rl(http://e.org/x.png); c: d }", "a { c: d }"},
        {"a { b: \\75 rl(http://e.org/x.png); c: d }", "a { c: d }"},
        {"a { b: u\\72l(http://e.org/x.png); c: d }", "a { c: d }"},
        {"a { b: U\\000052L(//e.org/x.png); c: d }", "a { c: d }"},
        {"a { b: url(java\\73 cript:alert\\28 1\\29); c: d }", "a { c: d }"},
        {"a { b: url('\\2e\\2e/\\2e\\2e/x.png'); c: d }", "a { c: d }"},
        {"a { b: url(\"\\\n\\2e./x.png\"); c: d }", "a { c: d }"},
        {"a { b: image-set(\"http://e.org/a.png\" 1x, \"ok.png\" 2x); c: d }", "a { c: d }"},
        {"a { b: -webkit-image-set('ok.png' 1x, 'https://e.org/b.png' 2x) }", "a {}"},
        {"a { b: image(\"javascript:x\") }", "a {}"},
        {"@\\69mport \"http://e.org/a.css\";\nx{}", "\nx{}"},
        {"@import u\\rl(http://e.org/a.css);\nx{}", "\nx{}"},
        // An escaped quote inside a string hides no url after it.
        {"a[t=\"\\\"\"] { b: url(http://e.org/x.png) } c { d: e }", "a[t=\"\\\"\"] {} c { d: e }"},
        // Decoded urls the map accepts stay, written plainly.
        {"a { b: url(go\\6f d.png) }", "a { b: url(kept/good.png) }"},
        {"a { b: image-set(\"o\\6b.png\" 1x) }", "a { b: image-set(\"kept/ok.png\" 1x) }"},
        {"@import \"sh\\65 et.css\" print;", "@import url(kept/sheet.css) print;"},
    };
    for (const TCase& c : cases) {
        judged.clear();
        EXPECT_EQ(RewriteCssUrls(c.Css, bookFilesOnly), c.Expected) << c.Css;
        EXPECT_FALSE(judged.empty()) << c.Css;
    }
}

TEST(ForeignFileReads, KindsAreJudgedByBytes) {
    TScratchDir dir;
    WriteFile(dir.Path() / "p.png", Jpeg);
    WriteFile(dir.Path() / "f.ttf", std::string("OTTO", 4) + std::string(40, '\0'));
    WriteFile(dir.Path() / "s.css", "a { b: c }");
    WriteFile(dir.Path() / "bin.css", std::string("a {\0}", 5));
    const auto picture = ReadForeignFile(dir.File("p.png"), TForeignKind::Picture);
    EXPECT_EQ(picture.Refusal, "");
    EXPECT_EQ(picture.Extension, ".jpg");
    EXPECT_EQ(picture.Bytes, Jpeg);
    EXPECT_EQ(ReadForeignFile(dir.File("f.ttf"), TForeignKind::Font).Extension, ".otf");
    EXPECT_EQ(ReadForeignFile(dir.File("s.css"), TForeignKind::StyleSheet).Refusal, "");
    EXPECT_NE(ReadForeignFile(dir.File("bin.css"), TForeignKind::StyleSheet).Refusal, "");
    EXPECT_NE(ReadForeignFile(dir.File("s.css"), TForeignKind::Font).Refusal, "");
    EXPECT_NE(ReadForeignFile(dir.File("p.png"), TForeignKind::StyleSheet).Refusal, "")
        << "a picture holds NUL bytes";
    EXPECT_NE(ReadForeignFile("/proc/self/status", TForeignKind::StyleSheet).Refusal, "");
    EXPECT_NE(ReadForeignFile("/dev/zero", TForeignKind::Picture).Refusal, "");

    // A style sheet's url may name either: one read, each kind under its own cap.
    const auto either = ReadForeignFile(dir.File("p.png"), TForeignKind::PictureOrFont);
    EXPECT_EQ(either.Extension, ".jpg");
    EXPECT_TRUE(either.Picture.has_value());
    EXPECT_EQ(ReadForeignFile(dir.File("f.ttf"), TForeignKind::PictureOrFont).Extension, ".otf");
    EXPECT_EQ(ReadForeignFile(dir.File("s.css"), TForeignKind::PictureOrFont).Refusal,
              "is not a TrueType, OpenType or WOFF font");
    std::string bigFont("OTTO", 4);
    bigFont.resize(MaxForeignFontSize + 1);
    WriteFile(dir.Path() / "big.ttf", bigFont);
    EXPECT_EQ(ReadForeignFile(dir.File("big.ttf"), TForeignKind::PictureOrFont).Refusal,
              "is larger than 32 MB");
}

TEST(ForeignFileReads, AFileIsMatchedWithKnownBytesOnlyWhenEqualAndOfItsKind) {
    TScratchDir dir;
    // Over one block of the comparison, differing only in its last byte.
    std::string font = std::string("OTTO", 4) + std::string(100 * 1024, 'f');
    std::string other = font;
    other.back() = 'g';
    const std::string sheet = "a { b: c }";
    const std::vector<std::string_view> known{other, font, sheet};
    WriteFile(dir.Path() / "font.ttf", font);
    WriteFile(dir.Path() / "new.ttf", font + "x");
    WriteFile(dir.Path() / "s.css", sheet);
    struct TCase {
        std::string File;
        TForeignKind Kind;
        std::optional<std::size_t> Index;
        std::string Refusal;
    };
    const TCase cases[] = {
        {"font.ttf", TForeignKind::Font, 1, ""},
        {"font.ttf", TForeignKind::PictureOrFont, 1, ""},
        {"new.ttf", TForeignKind::Font, std::nullopt, ""},
        // Equal bytes, but not what a url of a font may name.
        {"s.css", TForeignKind::Font, std::nullopt, ""},
        {"gone.ttf", TForeignKind::Font, std::nullopt, "does not exist"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const TForeignMatch match = MatchForeignFile(dir.File(c.File), c.Kind, known);
        EXPECT_EQ(match.Index, c.Index);
        EXPECT_EQ(match.Refusal, c.Refusal);
        EXPECT_EQ(match.Extension, match.Index ? ".otf" : "");
    }
    EXPECT_EQ(MatchForeignFile("/dev/zero", TForeignKind::Font, known).Refusal,
              "is no ordinary file");
}

TEST(ForeignFileReads, AnOwnFileIsTakenFromTheRecordOnlyWhileNobodyWroteIt) {
    TScratchDir dir;
    std::string font = std::string("OTTO", 4) + std::string(1000, 'f');
    std::string other = font;
    other.back() = 'g';
    const std::vector<std::string_view> known{other, font};
    const std::string file = dir.File("font.ttf");
    const std::string recordPath = dir.File("record");
    WriteFile(file, font);
    // A file just written is not remembered: a write in the same tick of
    // the file system's clock would leave its times as they are.
    {
        TOwnFileRecord record(recordPath, "v1");
        EXPECT_EQ(MatchForeignFile(file, TForeignKind::Font, known, &record).Index, 1u);
        record.Save();
        EXPECT_FALSE(fs::exists(recordPath));
    }
    const auto later = [] { return std::time(nullptr) + 60; };
    {
        TOwnFileRecord record(recordPath, "v1", later);
        EXPECT_EQ(MatchForeignFile(file, TForeignKind::Font, known, &record).Index, 1u);
        record.Save();
    }
    EXPECT_EQ(TOwnFileRecord(recordPath, "v1").Find(file, known), 1u);
    EXPECT_EQ(TOwnFileRecord(recordPath, "v2").Find(file, known), std::nullopt)
        << "a record of other own files";
    EXPECT_EQ(TOwnFileRecord(recordPath, "v1").Find(dir.File("elsewhere.ttf"), known),
              std::nullopt);

    // What the record says is taken without reading the file: one claiming
    // the other own file is believed while the file is untouched.
    std::string text = ReadFile(recordPath);
    const std::size_t line = text.find("\n1 ");
    ASSERT_NE(line, std::string::npos) << text;
    text[line + 1] = '0';
    WriteFile(recordPath, text);
    {
        TOwnFileRecord record(recordPath, "v1");
        EXPECT_EQ(MatchForeignFile(file, TForeignKind::Font, known, &record).Index, 0u);
    }
    // Rewritten with bytes of the same size, it is compared again.
    WriteFile(file, std::string(font.size(), 'x'));
    {
        TOwnFileRecord record(recordPath, "v1", later);
        EXPECT_EQ(record.Find(file, known), std::nullopt);
        const TForeignMatch match = MatchForeignFile(file, TForeignKind::Font, known, &record);
        EXPECT_EQ(match.Index, std::nullopt);
    }

    // A damaged or cut-off record is read as far as it makes sense.
    for (const std::string& damaged :
         {std::string("quillmint own files 1 v1\nx y\n99 1 2 3 4 5 6 7\t") + file + "\n",
          std::string("quillmint own files 1 v1\n1 1 2"), std::string("\n\n\t\t"), std::string()}) {
        WriteFile(recordPath, damaged);
        TOwnFileRecord record(recordPath, "v1");
        EXPECT_EQ(record.Find(file, known), std::nullopt);
    }
}

} // namespace
