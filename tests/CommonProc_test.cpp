/*
 * Checks the free functions of namespace qm that deal with names, text, markup, paths, links and
 * files. Much of it is table driven: a test lists inputs with the exact bytes expected, loops over
 * the rows and streams the input into the failure message, so a failing row names itself. Tests
 * that write files do so below a TScratchDir, and environment changes go through a TEnvGuard. The
 * folder tree tests share a fixture that lays out a small tree, and a guard object there makes one
 * file resist deletion while a test runs.
 */
#include "app/CommonProc.h"

#include "app/TextEncoding.h"
#include "tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using qmtest::TEnvGuard;
using qmtest::TScratchDir;
using qmtest::WriteFile;

// One table row: the input and the exact result expected. A string with an embedded NUL needs the
// constructor that takes a length, because a plain literal would end at the NUL.
struct TTextCase {
    std::string In;
    std::string Out;
};

// --- Names ------------------------------------------------------------------

TEST(CommonProcNames, Transliterate) {
    // The result is lower case, and one letter may become several or none: щ gives "sh", while ъ
    // and ь vanish. Both alphabet rows share one output, so the case of the input is lost. The
    // last row shows that a byte which is not valid UTF-8 passes through while the Z after it is
    // still lowered.
    const std::vector<TTextCase> cases = {
        {"Щука Ёж", "shuka ezh"},
        {"Abc", "abc"},
        {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "abvgdeezhziyklmnoprstufhcchshshyejuja"},
        {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "abvgdeezhziyklmnoprstufhcchshshyejuja"},
        // Other Cyrillic capitals of the code page are lowered, not transliterated.
        {"ЇЖАК Ґ", "їzhak ґ"},
        {"Tom 1, № 2!", "tom 1, № 2!"},
        {"\xC0Z", "\xC0z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::Transliterate(c.In), c.Out) << c.In;
}

TEST(CommonProcNames, SafeFileName) {
    // The stem is held to 15 characters, counted after transliteration: eight ж become 16 letters
    // and are cut to "zhzhzhzhzhzhzhz". The extension is not counted and keeps its case, as in
    // "fayl.TXT". A forbidden character becomes one underscore, but a malformed sequence gives one
    // for each byte, so the three bytes of the encoded surrogate yield "s___". Dots that end the
    // stem are dropped before an extension.
    const std::vector<TTextCase> cases = {
        {"Война и мир. Том 1.doc", "voyna_i_mir._to.doc"},
        {"/books/abcdefghijklmno.txt", "abcdefghijklmno.txt"},
        {"abcdefghijklmnop.txt", "abcdefghijklmno.txt"},
        {"abc....txt", "abc.txt"},
        {"Жжжжжжжж.fb2", "zhzhzhzhzhzhzhz.fb2"},
        {"/in/Файл.TXT", "fayl.TXT"},
        {"readme", "readme"},
        // Characters that are kept by transliteration are cut whole.
        {"ααααααααααααααααααα.html", "ααααααααααααααα.html"},
        {"abcdefghijklmn漢字.htm", "abcdefghijklmn漢.htm"},
        {"a#b%c&d'e\"f.html", "a_b_c_d_e_f.html"},
        {"what?<now>|*:x.htm", "what__now____x.htm"},
        {"tab\there\\x.css", "tab_here_x.css"},
        {"a.b?c", "a.b_c"},
        {"bad\xC0name.txt", "bad_name.txt"},
        {"a[b]c{d}e^f`g.html", "a_b_c_d_e_f_g.html"},
        {"x\x7F\xC2\x85\x01y.htm", "x___y.htm"},
        {"no\xC2\xA0"
         "break\xE3\x80\x80.htm",
         "no_break_.htm"},
        // Private use (BMP and plane 16), non-characters, an encoded surrogate.
        {"p\xEE\x80\x80\xF4\x80\x80\x80q.htm", "p__q.htm"},
        {"n\xEF\xB7\x90\xEF\xBF\xBE\xF0\x9F\xBF\xBF.htm", "n___.htm"},
        {"s\xED\xA0\x80.htm", "s___.htm"},
        {"name.", "name_"},
        {"name...", "name_"},
        {"a.b.", "a.b_"},
        {"..", "__"},
        {".", "_"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string name = qm::SafeFileName(c.In);
        EXPECT_EQ(name, c.Out) << c.In;
        // Equality alone would not reveal a mistake in the table itself. A cut made by bytes
        // instead of characters could split 漢 and leave an invalid name.
        EXPECT_TRUE(qm::IsValidUtf8(name)) << c.In;
    }
}

TEST(CommonProcNames, SafeFolderName) {
    // The same limit of 15 characters applies, as "papka_s_kartink" shows, and the closing slash
    // is dropped. A slash inside the path survives, so nested folders stay nested.
    const std::vector<TTextCase> cases = {
        {"Мои книги/", "moi_knigi"}, {"Папка с картинками/", "papka_s_kartink"},
        {"images", "images"},        {"a/b.c/", "a/b.c"},
        {"what?/", "what_"},         {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::SafeFolderName(c.In), c.Out) << c.In;
}

TEST(CommonProcNames, SafeRelativePath) {
    // Percent codes are decoded and backslashes turned before the folder part is made safe. Only
    // the folders are changed: "Рис 1.png" and "img?.gif" keep their names, while "Book_files" is
    // lowered. The bytes CA E0 F0 are not valid UTF-8 and are read as Windows-1251 "Кар", which
    // gives "kar". A leading slash is removed, so the result stays relative.
    const std::vector<TTextCase> cases = {
        {"pic.png", "pic.png"},
        {"my%20pictures/pic.png", "my_pictures/pic.png"},
        {"images\\Рис 1.png", "images/Рис 1.png"},
        {"%D0%9A%D0%B0%D1%80%D1%82%D0%B8%D0%BD%D0%BA%D0%B8/a.jpg", "kartinki/a.jpg"},
        {"%CA%E0%F0/a.jpg", "kar/a.jpg"},
        {"Book_files/img?.gif", "book_files/img?.gif"},
        {"/pic.png", "pic.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::SafeRelativePath(c.In), c.Out) << c.In;
}

TEST(CommonProcNames, LeavesFolder) {
    // A path counts as leaving when it is absolute, has ".." as a whole component with either kind
    // of slash, or holds a NUL. The test is on form, not on the resolved target: "a/.." is refused
    // although it leads back to the starting folder. Dots within a longer name, as in "..pic", do
    // no harm.
    const std::pair<std::string_view, bool> cases[] = {
        {"pic.png", false},
        {"a/b/pic.png", false},
        {"..pic/x..png", false},
        {"", false},
        {"/etc/passwd", true},
        {"\\server\\x.png", true},
        {"../x.png", true},
        {"a/../../x.png", true},
        {"a\\..\\x.png", true},
        {"a/..", true},
        {std::string_view("a\0b", 3), true},
    };
    for (const auto& [path, leaves] : cases)
        EXPECT_EQ(qm::LeavesFolder(path), leaves) << path;
}

TEST(CommonProcNames, CapitalizeWords) {
    // A word starts at the beginning and after a space, underscore or dot. Only its first
    // character is raised and the rest is left alone, so "ABC" stays. A digit uses up that place,
    // hence "1st". Cyrillic letters are raised, accented Latin ones are not.
    const std::vector<TTextCase> cases = {
        {"war_and peace.vol one", "War_And Peace.Vol One"},
        {"война и мир", "Война И Мир"},
        {"ёлка.ёж", "Ёлка.Ёж"},
        {"ABC def", "ABC Def"},
        {"1st place", "1st Place"},
        {"éclair über", "éclair über"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::CapitalizeWords(c.In), c.Out) << c.In;
}

TEST(CommonProcNames, SmallTextProcedures) {
    // Forbidden characters are removed here, not replaced by underscores as in SafeFileName. The
    // dot is kept.
    EXPECT_EQ(qm::RemoveForbiddenChars("a?b:c<d>e\"f*g\\h/i|j.k"), "abcdefghij.k");
    EXPECT_EQ(qm::SpacesToUnderscores(" a b "), "_a_b_");
    EXPECT_EQ(qm::ToBackslashes("a/b\\c/"), "a\\b\\c\\");
    EXPECT_EQ(qm::ToSlashes("a\\b/c\\"), "a/b/c/");
    // Only a closing quote followed by the slash is taken off; the opening quote remains.
    EXPECT_EQ(qm::StripQuoteBackslash("\"C:\\x\"\\"), "\"C:\\x");
    // A string that consists of nothing but the quote and the backslash is returned whole, not
    // emptied.
    EXPECT_EQ(qm::StripQuoteBackslash("\"\\"), "\"\\");
    EXPECT_EQ(qm::StripQuoteSlash("\"/home/a\"/"), "\"/home/a");
    EXPECT_EQ(qm::StripQuoteSlash("/home/a/"), "/home/a/");
    EXPECT_EQ(qm::LowerAscii("AbЖ"), "abЖ");
    EXPECT_TRUE(qm::SameTextAscii("Style.CSS", "style.css"));
    // Only ASCII letters are folded, so the two cases of a Cyrillic letter count as different
    // text.
    EXPECT_FALSE(qm::SameTextAscii("Ж", "ж"));
    EXPECT_FALSE(qm::SameTextAscii("ab", "abc"));
}

// The copies this replaced disagreed on form feed and the other control
// characters; DEL and the bytes of UTF-8 are never blanks.
TEST(CommonProcText, Trim) {
    // Spaces and control characters up to 0x1F, NUL included, go from both ends and stay inside
    // the text. Literals such as "\x01" "a b" are split because a hex escape takes in every hex
    // digit that follows, and the a would become part of it. A no-break space is two UTF-8 bytes
    // and is kept.
    const std::vector<TTextCase> cases = {
        {"", ""},
        {" \t\r\n ", ""},
        {"\f\v\x01"
         "a b\x1f",
         "a b"},
        {"\x7f"
         "a\x7f",
         "\x7f"
         "a\x7f"},
        {std::string("\0x\0", 3), "x"},
        {"\xC2\xA0word\xC2\xA0", "\xC2\xA0word\xC2\xA0"},
        {"!  inner  !", "!  inner  !"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::Trim(c.In), c.Out) << c.In;
}

TEST(CommonProcText, TrimCharsKeepsEveryOtherCharacter) {
    struct TCase {
        std::string In;
        std::string Chars;
        std::string Out;
    };
    // Chars is a set, not a sequence: with both quote marks in it, one call strips the nested
    // quotes around utf-8. An empty set leaves the text as it is, and blanks that are not listed,
    // such as \r and \f, also stop the trimming.
    const std::vector<TCase> cases = {
        {" \tkey = v \t", " \t", "key = v"},
        {"\r value\f", " \t", "\r value\f"},
        {" \t ", " \t", ""},
        {"\"'utf-8'\"", "\"'", "utf-8"},
        {"abc", "", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::TrimChars(c.In, c.Chars), c.Out) << c.In;
}

TEST(CommonProcMarkup, EscapeXmlEscapesOnceAndKeepsReferences) {
    // An ampersand is kept only where it starts a reference XML accepts: the five predefined names
    // in lower case, or a number of a permitted character with a lower case x for hex. So
    // "&#X41;", "&#0;" and "&amp" without its semicolon are escaped. "&nbsp;" is not predefined in
    // XML and becomes the character U+00A0 itself.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"R&amp;D &lt; &gt; &quot; &apos;", "R&amp;D &lt; &gt; &quot; &apos;"},
        {"&#123; &#x1F600; &#X41;", "&#123; &#x1F600; &amp;#X41;"},
        {"&#0; &#xD800; &#;", "&amp;#0; &amp;#xD800; &amp;#;"},
        {"a&nbsp;b", "a\xC2\xA0"
                     "b"},
        {"&copy; &AMP; &amp", "&amp;copy; &amp;AMP; &amp;amp"},
        {"&", "&amp;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::EscapeXml(c.text), c.expected) << c.text;
}

TEST(CommonProcMarkup, XmlCharsOnlyLeavesOutWhatXmlForbids) {
    // UTF-8 for U+FFFD. Well-formed characters that XML forbids vanish, while broken bytes are
    // each replaced by this mark. A whole surrogate ED A0 80 therefore leaves nothing, but its
    // first two bytes alone leave two marks.
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<TTextCase> cases = {
        {"", ""},
        {"a\x01"
         "b\x08"
         "c\x0B\x0C\x1F",
         "abc"},
        {std::string("nul\0!", 5), "nul!"},
        {"tab\tLF\nCR\r kept", "tab\tLF\nCR\r kept"},
        // Allowed, if discouraged: DEL and the C1 controls.
        {"del\x7F c1\xC2\x85", "del\x7F c1\xC2\x85"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
        // Surrogates, high and low, go whole.
        {"h\xED\xA0\x80l\xED\xBF\xBF.", "hl."},
        {"last before surrogates \xED\x9F\xBF", "last before surrogates \xED\x9F\xBF"},
        // Bytes that start no character: one U+FFFD each.
        {"lone\xC0", "lone" + replacement},
        {"\xFF\xFE", replacement + replacement},
        {"overlong\xC0\xAF", "overlong" + replacement + replacement},
        {"cut\xE2\x82", "cut" + replacement + replacement},
        {"cut surrogate\xED\xA0", "cut surrogate" + replacement + replacement},
        {"beyond\xF4\x90\x80\x80",
         "beyond" + replacement + replacement + replacement + replacement},
        // Valid text of every length is kept byte for byte, non-characters
        // that XML allows among it.
        {"Война 漢字 \xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xB7\x90 \xF4\x8F\xBF\xBD \xEE\x80\x80",
         "Война 漢字 \xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xB7\x90 \xF4\x8F\xBF\xBD \xEE\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::XmlCharsOnly(c.In), c.Out) << c.In;
        // This looks at the expected text, so it guards the table; it speaks for the result only
        // while the equality above holds.
        EXPECT_TRUE(qm::IsValidUtf8(c.Out)) << c.In;
    }
}

// The escapers differ on purpose; one input each shows where.
TEST(CommonProcMarkup, EscapersDifferOnlyWhereTheirUseNeeds) {
    // One input and the result of each escaper. Literal escapes every ampersand, so "&amp;"
    // becomes "&amp;amp;". Attribute does the same but leaves ">" alone and turns tab, CR and LF
    // into one space each, so CR LF gives two. Brackets touches only "<" and ">", which lets
    // existing references through.
    struct TCase {
        std::string In;
        std::string Literal;
        std::string Attribute;
        std::string Brackets;
    };
    const std::vector<TCase> cases = {
        {"plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9"},
        {"a&b", "a&amp;b", "a&amp;b", "a&b"},
        {"&amp;&#65;", "&amp;amp;&amp;#65;", "&amp;amp;&amp;#65;", "&amp;&#65;"},
        {"<b>", "&lt;b&gt;", "&lt;b>", "&lt;b&gt;"},
        {"\"it's\"", "&quot;it's&quot;", "&quot;it's&quot;", "\"it's\""},
        {"a\tb\r\nc", "a\tb\r\nc", "a b  c", "a\tb\r\nc"},
        // Every escaper leaves out what XML forbids.
        {"a\x01<\xEF\xBF\xBE\xC0", "a&lt;\xEF\xBF\xBD", "a&lt;\xEF\xBF\xBD", "a&lt;\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::EscapeXmlLiteral(c.In), c.Literal) << c.In;
        // The value starts non-empty to show that the function appends and keeps what is already
        // there.
        std::string attribute = "=";
        qm::AppendXmlAttributeValue(attribute, c.In);
        EXPECT_EQ(attribute, "=" + c.Attribute) << c.In;
        EXPECT_EQ(qm::EscapeTagBrackets(c.In), c.Brackets) << c.In;
    }
}

TEST(CommonProcNames, NewIdentifierIsRandomVersion4) {
    // The fixed 4 is the UUID version, and the class [89AB] holds the variant bits 10 at the top
    // of that digit. Letters must be upper case.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string id = qm::NewIdentifier();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so eight entries mean that no identifier was repeated.
    EXPECT_EQ(seen.size(), 8u);
}

// --- Paths ------------------------------------------------------------------

TEST(CommonProcPaths, PiecesOfAPath) {
    // Folder keeps its closing slash, so Folder and Name joined give Path again. The extension
    // starts at the last dot of the name: the dot in "/a.dir/book" belongs to the folder, so
    // AsEpub appends there instead of replacing. For "book.tar.GZ" only the last part is
    // exchanged.
    struct TCase {
        std::string Path, Name, Folder, Ext, AsEpub;
    };
    const std::vector<TCase> cases = {
        {"/a/b/book.fb2", "book.fb2", "/a/b/", ".fb2", "/a/b/book.epub"},
        {"/a.dir/book", "book", "/a.dir/", "", "/a.dir/book.epub"},
        {"book.tar.GZ", "book.tar.GZ", "", ".GZ", "book.tar.epub"},
        {"/a/b/", "", "/a/b/", "", "/a/b/.epub"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::ExtractFileName(c.Path), c.Name) << c.Path;
        EXPECT_EQ(qm::ExtractFilePath(c.Path), c.Folder) << c.Path;
        EXPECT_EQ(qm::ExtractFileExt(c.Path), c.Ext) << c.Path;
        EXPECT_EQ(qm::ChangeFileExt(c.Path, ".epub"), c.AsEpub) << c.Path;
    }
    // Despite the name, a forward slash is added, and only when none is there. Empty text must
    // stay empty, since a slash would turn it into the root folder.
    EXPECT_EQ(qm::IncludeBackslash(""), "");
    EXPECT_EQ(qm::IncludeBackslash("/a"), "/a/");
    EXPECT_EQ(qm::IncludeBackslash("/a/"), "/a/");
}

TEST(CommonProcPaths, Classification) {
    // A link is judged by how it is written: "./pic.png" counts as external even though it names
    // the same file as "pic.png".
    const std::vector<std::pair<std::string, bool>> external = {
        {"../pic.png", true}, {"C:\\pic.png", true}, {"images/pic.png", false},
        {"http://x/y", true}, {"./pic.png", true},   {"pic.png", false}};
    for (const auto& [link, expected] : external)
        EXPECT_EQ(qm::IsExternalLink(link), expected) << link;

    // The ending is compared without regard to case. The row "dir.html/file" makes sure that an
    // extension in a folder name is not taken for that of the file.
    const std::vector<std::pair<std::string, bool>> sources = {
        {"a.doc", true},         {"a.RTF", true},   {"a.Docx", true},  {"a.htm", true},
        {"a.html", true},        {"a.SHTML", true}, {"a.xhtml", true}, {"a.fb2", true},
        {"a.fb2.zip", true},     {"a.xml", true},   {"a.txt", false},  {"noext", false},
        {"dir.html/file", false}};
    for (const auto& [path, expected] : sources)
        EXPECT_EQ(qm::IsSupportedSource(path), expected) << path;

    EXPECT_TRUE(qm::IsStyleSheetFile("STYLE.CSS"));
    EXPECT_FALSE(qm::IsStyleSheetFile("style.css.bak"));
}

TEST(CommonProcPaths, ExpandFirstVariable) {
    TEnvGuard env;
    env.Set("QMTEST_VAR", "/var/tmp");
    env.Unset("QMTEST_UNSET");
    // Text before the first variable is dropped, text after it is kept, and a second variable is
    // left unexpanded. An unset variable expands to nothing, giving "/sub". Without a complete
    // pair of percent signs the result is empty, not the input.
    const std::vector<TTextCase> cases = {
        {"%QMTEST_VAR%/sub", "/var/tmp/sub"},
        {"lead%QMTEST_VAR%", "/var/tmp"},
        {"%QMTEST_VAR%%x%", "/var/tmp%x%"},
        {"%QMTEST_UNSET%/sub", "/sub"},
        {"/tmp/x", ""},
        {"only %one", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::ExpandFirstVariable(c.In), c.Out) << c.In;

    // TEMP is changed between the calls, so the function has to read it anew each time; a cached
    // value would fail the second check.
    env.Set("TEMP", "/some/temp");
    EXPECT_EQ(qm::RegistryTempFolder(), "/some/temp");
    env.Unset("TEMP");
    EXPECT_EQ(qm::RegistryTempFolder(), "");
}

TEST(CommonProcPaths, ProgramFolderHoldsTheRunningProgram) {
    const std::string folder = qm::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Ties the test to the name of its executable: renaming the test program means changing this
    // string too.
    EXPECT_TRUE(fs::exists(folder + "quillmint_tests"));
}

TEST(CommonProcPaths, DocumentsFolder) {
    TScratchDir scratch;
    TEnvGuard env;
    env.Set("HOME", "/home/tester");
    // Points the configuration folder at the empty scratch folder, so that the settings of whoever
    // runs the tests cannot affect the result.
    env.Set("XDG_CONFIG_HOME", scratch.Path().string());

    env.Set("XDG_DOCUMENTS_DIR", "/srv/docs");
    EXPECT_EQ(qm::DocumentsFolder(), "/srv/docs/");

    // The steps go down the order of precedence. With the variable gone and no user-dirs.dirs
    // written yet, the default below HOME is used; once the file exists, its entry wins over that
    // default.
    env.Unset("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(qm::DocumentsFolder(), "/home/tester/Documents/");

    WriteFile(scratch.Path() / "user-dirs.dirs",
              "# written by a tool\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    // $HOME inside the file is replaced by the value set above, and the desktop entry before the
    // wanted line is passed over.
    EXPECT_EQ(qm::DocumentsFolder(), "/home/tester/Papers/");

    WriteFile(scratch.Path() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/my docs\"\n");
    EXPECT_EQ(qm::DocumentsFolder(), "/data/my docs/");

    // With neither a configuration folder nor a home to go by, the current folder is the last
    // resort.
    env.Unset("XDG_CONFIG_HOME");
    env.Unset("HOME");
    EXPECT_EQ(qm::DocumentsFolder(), qm::IncludeBackslash(fs::current_path().string()));
}

TEST(CommonProcPaths, SystemTempFolder) {
    TScratchDir scratch;
    TEnvGuard env;
    env.Set("TMPDIR", scratch.Path().string());
    // Dir() ends in a slash while Path() does not, so this also checks that the closing slash is
    // added.
    EXPECT_EQ(qm::SystemTempFolder(), scratch.Dir());

    // An unusable TMPDIR falls back to the TEMP variable.
    const fs::path other = scratch.Path() / "other";
    fs::create_directory(other);
    env.Set("TMPDIR", (scratch.Path() / "missing").string());
    env.Set("TEMP", other.string());
    EXPECT_EQ(qm::SystemTempFolder(), other.string() + "/");

    // TMPDIR still names a missing folder, so both variables are now useless. What is left depends
    // on the machine, so only an existing folder is asked for, not a certain path.
    env.Unset("TEMP");
    const std::string last = qm::SystemTempFolder();
    EXPECT_FALSE(last.empty());
    EXPECT_TRUE(fs::is_directory(last));
}

// --- Links ------------------------------------------------------------------

TEST(CommonProcLinks, PercentDecode) {
    // A percent sign without two hex digits after it is kept. In "%%41" the first sign fails that
    // way and the scan goes on at the second, giving "%A". The output is raw bytes: "%C0" yields a
    // single byte that is not valid UTF-8.
    const std::vector<TTextCase> cases = {
        {"my%20pictures", "my pictures"},
        {"%4a%4A", "JJ"},
        {"a+b", "a b"},
        {"%C0", "\xC0"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::PercentDecode(c.In), c.Out) << c.In;
}

TEST(CommonProcLinks, UrlDecodeAlwaysGivesUtf8) {
    // Decoded bytes that are valid UTF-8 are taken as such; otherwise they are read as
    // Windows-1251. D0 9A is a whole UTF-8 character and gives К, while D0 alone is a broken
    // sequence and gives Р from the code page.
    const std::vector<TTextCase> cases = {
        {"my%20pictures", "my pictures"}, {"%D0%9A", "К"}, {"%C0", "А"}, {"%D0", "Р"},
        {"%CA%EE%F2.jpg", "Кот.jpg"},     {"", ""},
    };
    for (const auto& c : cases) {
        const std::string decoded = qm::UrlDecode(c.In);
        EXPECT_EQ(decoded, c.Out) << c.In;
        EXPECT_TRUE(qm::IsValidUtf8(decoded)) << c.In;
    }
}

// --- Files ------------------------------------------------------------------

TEST(CommonProcFiles, WriteFileBytesWritesTheWholeFileAsGiven) {
    TScratchDir scratch;
    const std::string path = scratch.Dir() + "f.bin";
    // All three go to the same path, from six bytes down to none, so leftovers of a longer file
    // would show. The first holds CR LF, a NUL and a byte that is not UTF-8, which must come back
    // unchanged.
    const std::vector<std::string> contents = {std::string("a\r\n\0b\xFF", 6), "x", ""};
    for (const auto& bytes : contents) {
        ASSERT_TRUE(qm::WriteFileBytes(path, bytes).IsOk());
        std::string read;
        ASSERT_TRUE(qm::ReadFileToString(path, read));
        EXPECT_EQ(read, bytes);
    }
}

TEST(CommonProcFiles, WriteFileBytesNamesThePathAndTheSystemError) {
    TScratchDir scratch;
    WriteFile(scratch.Path() / "plain", "file");
    fs::create_directory(scratch.Path() / "folder");
    struct TCase {
        std::string Path;
        int Error;
    };
    // One row per cause: a file used as a folder, a folder used as a file, and a missing parent.
    // The parent is not created here, unlike in WriteTextFile.
    const std::vector<TCase> cases = {
        {scratch.Dir() + "plain/f.bin", ENOTDIR},
        {scratch.Dir() + "folder", EISDIR},
        {scratch.Dir() + "missing/f.bin", ENOENT},
    };
    for (const auto& c : cases) {
        // Cleared so that an error number left by an earlier call cannot satisfy the check. The
        // function must leave errno as the failing call set it, with no later call disturbing it.
        errno = 0;
        const qm::TResult written = qm::WriteFileBytes(c.Path, "x");
        EXPECT_EQ(errno, c.Error) << c.Path;
        EXPECT_EQ(written.Error(), c.Path + " : " + std::strerror(c.Error));
    }
}

TEST(CommonProcFiles, WriteTextFileTurnsEveryLineBreakIntoLf) {
    TScratchDir scratch;
    // CR LF counts as one break, but LF CR as two. "\r\r\nx\r" reads as a lone CR, a CR LF pair, x
    // and a lone CR, which gives "\n\nx\n".
    const std::vector<TTextCase> cases = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r", "\n\n"},
        {"end\r", "end\n"},
        {"\r\r\nx\r", "\n\nx\n"},
        {"no break", "no break"},
        {"", ""},
    };
    const std::string path = scratch.File("out.txt");
    WriteFile(path, std::string(100, 'x')); // an older, longer file is replaced
    for (const auto& c : cases) {
        ASSERT_TRUE(qm::WriteTextFile(path, c.In));
        EXPECT_EQ(qmtest::ReadFile(path), c.Out) << c.In;
        // A file held in memory for the book holds the same bytes.
        EXPECT_EQ(qm::TextFileBytes(c.In), c.Out) << c.In;
    }
}

TEST(CommonProcFiles, WriteTextFileCreatesOneFolderLevel) {
    TScratchDir scratch;
    int messages = 0;
    const auto count = [&](const std::string&) { ++messages; };

    EXPECT_TRUE(qm::WriteTextFile(scratch.Dir() + "new/f.txt", "x", count));
    EXPECT_EQ(qmtest::ReadFile(scratch.Path() / "new" / "f.txt"), "x");

    // Two levels are missing here. The call fails and must not leave a half-made "a" behind.
    EXPECT_FALSE(qm::WriteTextFile(scratch.Dir() + "a/b/f.txt", "x", count));
    EXPECT_FALSE(fs::exists(scratch.Path() / "a"));
    // The failure above is silent as well: a missing parent is told by the result alone, not
    // through the handler.
    EXPECT_EQ(messages, 0);
}

TEST(CommonProcFiles, WriteTextFileReportsTheSystemError) {
    TScratchDir scratch;
    WriteFile(scratch.Path() / "plain", "file");
    fs::create_directory(scratch.Path() / "folder");
    struct TCase {
        std::string Path;
        int Error;
    };
    const std::vector<TCase> cases = {
        {scratch.Dir() + "plain/f.txt", ENOTDIR},
        {scratch.Dir() + "folder", EISDIR},
    };
    for (const auto& c : cases) {
        std::vector<std::string> messages;
        EXPECT_FALSE(
            qm::WriteTextFile(c.Path, "x", [&](const std::string& m) { messages.push_back(m); }));
        // ASSERT, not EXPECT, because messages[0] is read next and an empty vector would make that
        // undefined.
        ASSERT_EQ(messages.size(), 1u) << c.Path;
        EXPECT_THAT(messages[0], testing::HasSubstr(c.Path));
        EXPECT_THAT(messages[0], testing::HasSubstr(std::strerror(c.Error)));
    }
    // Without a handler the failure is still reported by the result.
    EXPECT_FALSE(qm::WriteTextFile(scratch.Dir() + "folder", "x"));
}

TEST(CommonProcFiles, ReadFileToString) {
    TScratchDir scratch;
    const std::string bytes("a\r\n\0\xFF", 5);
    WriteFile(scratch.Path() / "bin", bytes);
    // Starts non-empty to show that reading replaces the old contents instead of appending to
    // them.
    std::string contents = "stale";
    ASSERT_TRUE(qm::ReadFileToString(scratch.File("bin"), contents));
    EXPECT_EQ(contents, bytes);
    EXPECT_FALSE(qm::ReadFileToString(scratch.File("missing"), contents));
    // On Linux a folder can be opened for reading and fails only when it is read, so a successful
    // open is not enough to report success.
    EXPECT_FALSE(qm::ReadFileToString(scratch.Dir(), contents));
}

TEST(CommonProcFiles, IsExistingFile) {
    TScratchDir scratch;
    WriteFile(scratch.Path() / "f", "");
    EXPECT_TRUE(qm::IsExistingFile(scratch.File("f")));
    EXPECT_FALSE(qm::IsExistingFile(scratch.File("g")));
    EXPECT_FALSE(qm::IsExistingFile(scratch.Dir()));
    EXPECT_FALSE(qm::IsExistingFile(""));
}

TEST(CommonProcFiles, UniqueNames) {
    TScratchDir scratch;
    // The first free number from 1 is taken: with "book.epub" and "book_1.epub" present the answer
    // is "book_2.epub". Files and folders block each other's names, so the folder "taken.txt" and
    // the file "out_2" both count as occupied. UniqueFileNameWithExt exchanges the extension first
    // and then looks for a free name.
    const std::string dir = scratch.Dir();
    WriteFile(scratch.Path() / "book.epub", "");
    WriteFile(scratch.Path() / "book_1.epub", "");
    fs::create_directory(scratch.Path() / "taken.txt");
    fs::create_directory(scratch.Path() / "out");
    fs::create_directory(scratch.Path() / "out_1");
    WriteFile(scratch.Path() / "out_2", "");

    EXPECT_EQ(qm::UniqueFileName(dir + "book.epub"), dir + "book_2.epub");
    EXPECT_EQ(qm::UniqueFileName(dir + "free.epub"), dir + "free.epub");
    EXPECT_EQ(qm::UniqueFileName(dir + "taken.txt"), dir + "taken_1.txt");
    EXPECT_EQ(qm::UniqueFileNameWithExt(dir + "book.fb2", ".epub"), dir + "book_2.epub");
    EXPECT_EQ(qm::UniqueFileNameWithExt(dir + "novel.fb2", ".epub"), dir + "novel.epub");
    EXPECT_EQ(qm::UniqueFolderName(dir + "out"), dir + "out_3");
    EXPECT_EQ(qm::UniqueFolderName(dir + "new"), dir + "new");
}

// Googletest builds a new fixture for each test, so one test may delete the tree without affecting
// the next. The names differ in case on purpose, and "empty.css" is a folder that must not pass
// for a style sheet. WriteFile is relied on to create "sub" and "inner".
class CommonProcTree : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(Scratch.Path() / "top.css", "");
        WriteFile(Scratch.Path() / "notes.txt", "");
        WriteFile(Scratch.Path() / "sub" / "Deep.CSS", "");
        WriteFile(Scratch.Path() / "sub" / "inner" / "Found.TXT", "");
        fs::create_directory(Scratch.Path() / "empty.css");
    }
    std::string Root() const { return Scratch.Path().string(); }
    TScratchDir Scratch;
};

TEST_F(CommonProcTree, FindFileInFolder) {
    // The last argument asks for a search of subfolders, and case is ignored, so "found.txt"
    // matches "Found.TXT". A folder of the wanted name is no match.
    EXPECT_TRUE(qm::FindFileInFolder("found.txt", Root(), true));
    EXPECT_FALSE(qm::FindFileInFolder("found.txt", Root(), false));
    EXPECT_TRUE(qm::FindFileInFolder("notes.txt", Root(), false));
    EXPECT_FALSE(qm::FindFileInFolder("inner", Root(), true));
    EXPECT_FALSE(qm::FindFileInFolder("found.txt", Root() + "/missing", true));
}

TEST_F(CommonProcTree, ListStyleSheets) {
    // With and without a closing slash the results must be the same, with no doubled slash in the
    // paths.
    for (const std::string& folder : {Root(), Root() + "/"}) {
        // The entry already present shows that results are appended; the caller clears the list
        // when that is not wanted.
        std::vector<std::string> list = {"kept"};
        qm::ListStyleSheets(list, folder, false);
        EXPECT_THAT(list, testing::ElementsAre("kept", Root() + "/top.css"));

        list.clear();
        qm::ListStyleSheets(list, folder, true);
        // The order in which a folder is read is unspecified, so the paths are compared without
        // order.
        EXPECT_THAT(list,
                    testing::UnorderedElementsAre(Root() + "/top.css", Root() + "/sub/Deep.CSS"));
    }
    std::vector<std::string> none;
    qm::ListStyleSheets(none, Root() + "/missing", true);
    EXPECT_TRUE(none.empty());
}

TEST_F(CommonProcTree, DeleteFolderTreeRemovesContentsAndLinksOnly) {
    // Stands for data beyond the tree. Both links lead into it, and a deletion that followed
    // either instead of removing the link itself would destroy "target".
    TScratchDir outside;
    WriteFile(outside.Path() / "target", "keep me");
    fs::create_symlink(outside.Path() / "target", Scratch.Path() / "sub" / "link");
    fs::create_directory_symlink(outside.Path(), Scratch.Path() / "dirlink");

    // Taken together, the calls in these tests show the flags: the first clears read-only
    // protection, the second stops at the first failure, and the third removes the folder itself
    // after its contents. Here the third is false, so the root remains, empty.
    EXPECT_TRUE(qm::DeleteFolderTree(Root(), false, true, false));
    EXPECT_TRUE(fs::is_directory(Scratch.Path()));
    EXPECT_TRUE(fs::is_empty(Scratch.Path()));
    EXPECT_EQ(qmtest::ReadFile(outside.Path() / "target"), "keep me");

    WriteFile(Scratch.Path() / "again" / "f", "");
    EXPECT_TRUE(qm::DeleteFolderTree(Root() + "/again/", true, false, true));
    EXPECT_FALSE(fs::exists(Scratch.Path() / "again"));

    EXPECT_FALSE(qm::DeleteFolderTree(Root() + "/missing", true, true, true));
}

TEST_F(CommonProcTree, DeleteFolderTreeClearsReadOnlyFolders) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const fs::path locked = Scratch.Path() / "sub";
    // Removing an entry needs write permission on the folder that holds it, whatever the mode of
    // the file. Taking it from both folders therefore protects their contents.
    fs::permissions(locked / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

    // With no flags set the protection is left in place, and the failure is returned although the
    // deletion carries on with the rest.
    EXPECT_FALSE(qm::DeleteFolderTree(Root(), false, false, false));
    EXPECT_TRUE(fs::exists(locked / "Deep.CSS"));

    EXPECT_TRUE(qm::DeleteFolderTree(Root(), true, true, true));
    EXPECT_FALSE(fs::exists(Scratch.Path()));
}

// Makes one file impossible to delete: immutable for root, or inside a
// read-only folder for anyone else. Undone on destruction.
class TUndeletable {
public:
    // Root is not bound by folder permissions, hence the immutable flag for it, which a file
    // system may refuse. The caller must look at Arranged before relying on the protection.
    explicit TUndeletable(const fs::path& file) : File(file) {
        if (geteuid() == 0) {
            Immutable = SetImmutable(true);
            Arranged = Immutable;
        } else {
            fs::permissions(File.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            Arranged = true;
        }
    }
    ~TUndeletable() {
        if (Immutable)
            SetImmutable(false);
        // The overload with an error code is used because a destructor must not throw. Owner
        // rights are added to the parent rather than an old mode restored, and this also runs in
        // the root case, where they were not taken away.
        std::error_code ec;
        fs::permissions(File.parent_path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // A copy would lift the protection when it is destroyed, while the first object still counts
    // on it.
    TUndeletable(const TUndeletable&) = delete;
    TUndeletable& operator=(const TUndeletable&) = delete;
    bool Arranged = false;

private:
    bool SetImmutable(bool on) const {
        // The flags are reached through a descriptor, for which reading is enough. O_NONBLOCK
        // keeps the open from waiting, for instance on a FIFO.
        const int fd = open(File.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            // The flags are read first and written back with one bit changed, so the file's other
            // attributes survive: 0x80000 becomes 0x80010 when the immutable bit is set, and
            // returns to 0x80000 when it is cleared.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }
    fs::path File;
    // True only if the flag was really set, so the destructor does not touch a file it never
    // changed.
    bool Immutable = false;
};

TEST_F(CommonProcTree, DeleteFolderTreeReportsAFileThatStays) {
    const fs::path stuck = Scratch.Path() / "sub" / "inner" / "Found.TXT";
    // A local of the test body, so it is destroyed before the fixture's Scratch and the tree can
    // be deleted again by then.
    TUndeletable guard(stuck);
    if (!guard.Arranged)
        GTEST_SKIP() << "cannot make a file undeletable here";

    // Stop at the first failure: false, and the folder is still there.
    EXPECT_FALSE(qm::DeleteFolderTree(Root(), false, true, true));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(fs::is_directory(Scratch.Path()));

    // Going on past the failure deletes the rest, but never reports success.
    EXPECT_FALSE(qm::DeleteFolderTree(Root(), false, false, false));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(Scratch.Path() / "top.css"));
    EXPECT_FALSE(fs::exists(Scratch.Path() / "sub" / "Deep.CSS"));
}

} // namespace
