// Every real-world page and FictionBook book of the sample corpus becomes a
// valid book that keeps every word of its text. Skipped when the corpus is
// not beside the repository.

#include "tests/BuildFixture.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"
#include "markup/UToXHTMLConvert.h"
#include "markup/XhtmlFixer.h"
#include "wordimport/UMSWordObj.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// Removes every element named `name` together with its content.
void DropElements(std::string& text, std::string_view name) {
    // The search runs on a lower-cased copy and the cuts are made in the original at the same
    // offsets, so the copy must stay exactly as long as the text.
    std::string lower = LowerAscii(text);
    std::string open = "<" + std::string(name);
    std::string close = "</" + std::string(name);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        // A longer name that starts the same way is passed over: for "head", the tag "<header>"
        // has the alphanumeric "e" after the match, so the search goes on from the next character.
        std::size_t start = lower.find(open, pos);
        while (start != std::string::npos && start + open.size() < lower.size() &&
               std::isalnum(static_cast<unsigned char>(lower[start + open.size()])))
            start = lower.find(open, start + 1);
        if (start == std::string::npos)
            break;
        std::size_t end = lower.find(close, start);
        // An element without a closing tag takes the whole rest of the text with it. Otherwise the
        // cut runs to the ">" that ends the closing tag.
        end = end == std::string::npos ? lower.size() : lower.find('>', end);
        out.append(text, pos, start - pos);
        // The blank stands in for the element, so the words on both sides do not grow together:
        // "one<script>x</script>two" becomes "one two".
        out.push_back(' ');
        pos = end == std::string::npos ? lower.size() : end + 1;
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Letters and digits of the scripts the corpus uses; punctuation such as
// guillemets and dashes separates words.
bool IsWordCharacter(char32_t c) {
    if (c < 0x80)
        return std::isalnum(static_cast<int>(c)) != 0;
    // Latin letters from U+00C0 without the multiplication and division signs, Greek and Cyrillic,
    // then Hangul, kana and Han. U+00AB, the opening guillemet, lies below the first range and
    // therefore ends a word.
    return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F) ||
           (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

// Takes the whole tag with its brackets. For "</B>" the name starts at 2 and ends before ">",
// giving "b"; for "<a href=..." it ends at the blank.
bool IsInlineTag(std::string_view tag) {
    static const std::set<std::string, std::less<>> inlineNames = {
        "a", "abbr",  "b",    "big",    "cite",   "code", "em",  "font", "i", "q",
        "s", "small", "span", "strike", "strong", "sub",  "sup", "tt",   "u"};
    std::size_t from = tag.starts_with("</") ? 2 : 1;
    std::size_t end = tag.find_first_of(" \t\r\n/>", from);
    return inlineNames.contains(LowerAscii(tag.substr(from, end - from)));
}

// The words of a text with its markup removed and references decoded. With
// inlineJoins, inline tags do not part words ("x<sup>2</sup>" is one word), as
// in a plain-text rendering.
std::map<std::string, int> Words(std::string text, bool inlineJoins = false) {
    // Both the source and the book pass through here, so what is dropped must be dropped from both
    // alike. Scripts and styles would otherwise count as words, and so would the encoded data in a
    // FictionBook's binary elements.
    for (const char* name : {"script", "style", "head", "binary", "description", "title"})
        DropElements(text, name);
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '<') {
            // A comment may hold ">" inside, so it is searched for its own closing mark. The end
            // found is then the first dash of that mark; the two characters left over are read as
            // text, but neither belongs to a word.
            std::size_t end =
                text.compare(i, 4, "<!--") == 0 ? text.find("-->", i) : text.find('>', i);
            // A tag normally becomes a blank, so "<p>one</p><p>two</p>" gives two words. With
            // inlineJoins an inline tag leaves nothing behind and "x<sup>2</sup>" yields "x2". A
            // tag that does not end swallows the rest of the text.
            if (!inlineJoins || end == std::string::npos ||
                !IsInlineTag(std::string_view(text).substr(i, end - i + 1)))
                plain.push_back(' ');
            i = end == std::string::npos ? text.size() : end + 1;
        } else if (c == '&') {
            std::size_t semi = text.find(';', i);
            std::string name =
                semi == std::string::npos ? std::string() : text.substr(i + 1, semi - i - 1);
            // Zero means that no reference was recognised, and the ampersand is then treated as
            // plain text further down.
            char32_t cp = 0;
            // "&#65;" is read as decimal from the second character and "&#x41;" as hexadecimal
            // from the third; both give the letter A. The markup characters' own names become a
            // blank, as they separate words anyway.
            if (name.size() > 1 && name[0] == '#')
                cp = static_cast<char32_t>(name[1] == 'x' || name[1] == 'X'
                                               ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                               : std::strtoul(name.c_str() + 1, nullptr, 10));
            else if (name == "amp" || name == "lt" || name == "gt" || name == "quot" ||
                     name == "apos")
                cp = ' ';
            else if (!name.empty() && name.size() < 12)
                cp = HtmlEntityCodePoint(name);
            // The length limit keeps an ampersand from pairing with a semicolon far away. Without
            // any semicolon the name is empty and cp has stayed 0, so the difference is not relied
            // on.
            if (cp != 0 && semi - i < 12) {
                AppendUtf8(plain, cp);
                i = semi + 1;
            } else {
                // Only the ampersand itself is used up here, so what follows is still read: "AT&T"
                // gives the words "AT" and "T".
                plain.push_back(' ');
                ++i;
            }
        } else {
            plain.push_back(c);
            ++i;
        }
    }
    std::map<std::string, int> words;
    std::string word;
    // The loop takes one step past the end. That step supplies a blank, which closes a word
    // standing at the very end of the text, and moves i on so that the loop ends.
    for (std::size_t i = 0; i <= plain.size();) {
        std::size_t start = i;
        char32_t cp = i < plain.size() ? NextCodePoint(plain, i) : (++i, U' ');
        if (IsWordCharacter(cp)) {
            // The bytes are copied as they stand, without folding case, so "Word" and "word" are
            // counted apart.
            word.append(plain, start, i - start);
            continue;
        }
        if (!word.empty())
            ++words[word];
        word.clear();
    }
    return words;
}

// Joins the bodies of the book's pages. The title page and cover are left out, since a word found
// there could make up for one lost from the text itself.
std::string BookText(const std::vector<TZipEntry>& entries) {
    std::string text;
    for (const auto& e : entries)
        if (e.Name.ends_with(".html") && e.Name != "OEBPS/title.html" &&
            e.Name != "OEBPS/cover.html") {
            auto b = e.Data.find("<body");
            text += b == std::string::npos ? e.Data : e.Data.substr(b);
        }
    return text;
}

// Gives the matching files below a corpus folder, or an empty list when there is no corpus or no
// such folder; the tests then skip. The extensions must be passed in lower case with their dot, as
// they are compared with the lower-cased one.
std::vector<fs::path> CorpusFiles(const char* folder, std::initializer_list<const char*> exts) {
    std::vector<fs::path> files;
    fs::path dir = CorpusDir();
    if (dir.empty() || !fs::is_directory(dir / folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / folder))
        for (const char* ext : exts)
            if (entry.is_regular_file() && LowerAscii(entry.path().extension().string()) == ext)
                files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes the runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

class CorpusTest : public TBuildFixture {
protected:
    // Builds a book from one source and compares word counts. The caller passes the decoded text
    // of the source, cut to its body, because the decoding differs between web pages and
    // FictionBooks.
    void Check(const fs::path& source, const std::string& sourceText) {
        SCOPED_TRACE(source.filename().string());
        TRecordingHost host;
        TEPubObject builder(Job({source.string()}), host);
        builder.Build();
        // A failure here leaves Check but not the calling test, so the other files of the corpus
        // are still tried. It also guards the uses of Books[0] below.
        ASSERT_EQ(host.Books.size(), 1u);
        EXPECT_TRUE(builder.SkippedSources().empty());
        auto entries = ReadZip(host.Books[0]);
        auto bookWords = Words(BookText(entries));
        std::string lost;
        int lostCount = 0;
        for (const auto& [word, count] : Words(sourceText)) {
            auto it = bookWords.find(word);
            // The book may hold a word more often than the source, but not less often: three in
            // the source and two in the book count as lost.
            if (it == bookWords.end() || it->second < count) {
                ++lostCount;
                // The list of words stops growing at about 400 characters, while the count goes
                // on.
                if (lost.size() < 400)
                    lost += word + " ";
            }
        }
        EXPECT_EQ(lostCount, 0) << "words lost: " << lost;
        auto check = RunEpubCheck(host.Books[0]);
        EXPECT_TRUE(check.Valid) << check.Report;
        fs::remove(host.Books[0]);
    }
};

} // namespace

TEST_F(CorpusTest, HtmlPagesBecomeValidBooksWithAllTheirWords) {
    auto files = CorpusFiles("html", {".htm", ".html"});
    if (files.empty())
        GTEST_SKIP() << "no sample corpus";
    for (const auto& file : files) {
        std::string bytes = ReadFile(file);
        std::string text = DecodeHtmlSource(bytes);
        // HTML tag names may be in capitals, so "<BODY" has to be found too. The position is then
        // used in the text as decoded, with its case kept.
        auto body = LowerAscii(text).find("<body");
        Check(file, body == std::string::npos ? text : text.substr(body));
    }
}

TEST_F(CorpusTest, FictionBooksBecomeValidBooksWithAllTheirWords) {
    auto files = CorpusFiles("fb2", {".fb2"});
    // Zipped books take the same way as plain ones; ReadFictionBookText is given the path in both
    // cases.
    auto zipped = CorpusFiles("zip", {".zip"});
    files.insert(files.end(), zipped.begin(), zipped.end());
    if (files.empty())
        GTEST_SKIP() << "no sample corpus";
    for (const auto& file : files) {
        std::string text = ReadFictionBookText(file.string());
        // FictionBook is XML, where names are case-sensitive, so no lower-cased copy is searched
        // here.
        auto body = text.find("<body");
        Check(file, body == std::string::npos ? text : text.substr(body));
    }
}

namespace {

// Numbering a plain-text rendering writes at the start of list items ("1.",
// "2.1.", "a)", "iv."); a book keeps the list and lets the reader number it.
std::string WithoutListLabels(const std::string& text) {
    // The label must be followed by a blank, so "2.1. Scope" loses its number but "3.5 kg" keeps
    // it. The replacement puts back the line break that the first group matched.
    static const std::regex label(
        R"((^|\n)[ \t]*(([0-9]+\.)+|[0-9]+\)|[A-Za-z][.)]|[ivxlcdmIVXLCDM]+[.)])[ \t])");
    return std::regex_replace(text, label, "$1");
}

// The book's pages in reading order.
std::vector<std::string> SpinePages(const std::vector<TZipEntry>& entries) {
    std::string opf;
    std::map<std::string, std::string> pageById;
    for (const auto& e : entries)
        if (e.Name == "OEBPS/content.opf")
            opf = e.Data;
    // The pattern expects id and href in this order right after the element name. The raw string
    // needs its own delimiter because the pattern contains a bracket followed by a quote, which
    // would end a plain one.
    static const std::regex item(R"re(<item id="([^"]+)" href="([^"]+)")re");
    for (std::sregex_iterator it(opf.begin(), opf.end(), item), end; it != end; ++it)
        pageById[(*it)[1]] = "OEBPS/" + (*it)[2].str();
    static const std::regex itemref(R"re(<itemref idref="([^"]+)")re");
    std::vector<std::string> pages;
    // The order comes from the spine's references, not from the order of the zip entries. An idref
    // missing from the manifest gives an empty name, which adds no page.
    for (std::sregex_iterator it(opf.begin(), opf.end(), itemref), end; it != end; ++it)
        for (const auto& e : entries)
            if (e.Name == pageById[(*it)[1]])
                pages.push_back(e.Data);
    return pages;
}

} // namespace

// Word-processor documents: the words of each document's plain-text rendering
// by the word processor itself must all be on that document's pages.
TEST_F(CorpusTest, WordProcessorDocumentsBecomeOneValidBookWithAllTheirWords) {
    auto files = CorpusFiles("doc", {".doc"});
    for (const char* folder : {"docx", "rtf"}) {
        auto more = CorpusFiles(folder, {".docx", ".rtf"});
        files.insert(files.end(), more.begin(), more.end());
    }
    if (files.empty())
        GTEST_SKIP() << "no sample corpus";
    const std::string soffice = FindProgramOnPath("soffice");
    if (soffice.empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";

    TScratchDir texts;
    // The profile lies in the scratch folder, so neither the user's settings nor an office already
    // running under them takes part. All documents go into one call.
    std::vector<std::string> argv = {soffice,
                                     "--headless",
                                     "--norestore",
                                     "--nologo",
                                     "-env:UserInstallation=file://" + texts.File("profile"),
                                     "--convert-to",
                                     "txt:Text (encoded):UTF8",
                                     "--outdir",
                                     texts.Path().string()};
    std::vector<std::string> sources;
    for (const auto& f : files) {
        argv.push_back(f.string());
        sources.push_back(f.string());
    }
    // This covers the run as a whole; whether each document gave a text is asserted per file
    // further down.
    ASSERT_EQ(RunWithTimeLimit(argv, std::chrono::seconds(600)).Status, TRunStatus::Exited);

    // One book for all of them keeps it to one start of the word processor.
    TRecordingHost host;
    TEPubObject builder(Job(sources), host);
    builder.Build();
    ASSERT_EQ(host.Books.size(), 1u);
    EXPECT_TRUE(builder.SkippedSources().empty());
    auto check = RunEpubCheck(host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;

    // Each source's pages run from the one naming it in its information
    // block to the next such page.
    std::map<std::string, std::string> pagesOf;
    // Pages before the first one that names a file are collected under the empty name, which is
    // not looked up later.
    std::string current;
    static const std::regex named(R"(<strong>file : </strong>([^<]+)</p>)");
    for (const std::string& page : SpinePages(ReadZip(host.Books[0]))) {
        std::smatch m;
        if (std::regex_search(page, m, named))
            current = m[1];
        auto body = page.find("<body");
        pagesOf[current] += body == std::string::npos ? page : page.substr(body);
    }
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        SCOPED_TRACE(name);
        std::string text = ReadFile(texts.Path() / (f.stem().string() + ".txt"));
        ASSERT_FALSE(text.empty()) << "the word processor wrote no text";
        // With the mark in front, a list label on the first line would not stand at the start of
        // the text, and WithoutListLabels would leave it in.
        if (text.starts_with("\xEF\xBB\xBF"))
            text.erase(0, 3);
        ASSERT_TRUE(pagesOf.contains(name)) << "no pages";
        // The plain-text rendering writes a raised 2 directly after its x, so inline tags must not
        // part words on the book's side.
        auto bookWords = Words(pagesOf[name], true);
        std::string lost;
        for (const auto& [word, count] : Words(WithoutListLabels(text)))
            if (auto it = bookWords.find(word); it == bookWords.end() || it->second < count)
                lost += word + " ";
        EXPECT_TRUE(lost.empty()) << "words lost: " << lost.substr(0, 400);
    }
}
