// The native .docx reader against the word processor: documents the word
// processor makes from web pages, converted both ways, must give books with
// the same words and headings.

#include "app/CommonProc.h"
#include "tests/TestSupport.h"
#include "wordimport/Sandbox.h"
#include "wordimport/UMSWordObj.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace qm;
using namespace qmtest;

namespace {

// QM_BIN_DIR has to be a string literal supplied by the build, since it is joined with the
// program's name at compile time.
const std::string CliPath = QM_BIN_DIR "/quillmint-cli";

// The words of a page's text: runs of letters and digits holding a letter;
// any byte of a multi-byte character counts as a letter.
void AddWords(std::string_view text, std::set<std::string>& words) {
    std::string word;
    // Tells whether the current run holds a letter. "A4" is kept, while a bare "2024" is dropped
    // when the run ends.
    bool letter = false;
    auto flush = [&] {
        if (letter)
            words.insert(word);
        word.clear();
        letter = false;
    };
    for (const char c : text) {
        // The cast matters: a byte from 0x80 up may be negative as a char, and isalnum is
        // undefined for such values.
        const auto byte = static_cast<unsigned char>(c);
        // Punctuation of several bytes (quotes, dashes: E2 80 xx) separates words.
        if (byte >= 0x80 || std::isalnum(byte)) {
            word += c;
            letter = letter || byte >= 0x80 || std::isalpha(byte);
        } else {
            flush();
        }
    }
    // Takes in a word that reaches the end of the text, where no separator follows.
    flush();
    // The first pass works byte by byte and so leaves words joined by a dash or curly quote in one
    // run. This pass puts a blank for each three-byte sign and splits there. It goes over the
    // whole set, including words that were in it before the call.
    std::set<std::string> clean;
    for (std::string w : words) {
        for (std::size_t at; (at = w.find("\xE2\x80")) != std::string::npos;)
            w.replace(at, 3, " ");
        std::size_t pos = 0;
        while (pos < w.size()) {
            std::size_t end = w.find(' ', pos);
            if (end == std::string::npos)
                end = w.size();
            // Two signs side by side, or one at the edge of a run, leave empty pieces, which are
            // not words.
            if (end > pos)
                clean.insert(w.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    words = std::move(clean);
}

// What two books of the same document are compared by. Words is a set, so how often a word occurs
// plays no part; Text serves to show where a missing word stood.
struct TBookText {
    std::set<std::string> Words;
    std::string Text;                  // all of the pages' text, one after the other
    std::vector<std::string> Headings; // the table of contents, in order
};

// The text of an element, blocks and line breaks apart, inline elements not.
void AppendText(const xmlNode* node, std::string& text) {
    static const std::set<std::string_view> separating = {
        "p",  "div", "br", "h1", "h2", "h3",    "h4", "h5", "h6",         "li",
        "td", "th",  "tr", "ul", "ol", "table", "hr", "dd", "blockquote", "pre"};
    // Siblings are followed in the loop and children by recursion, so an empty element, whose
    // children are null, ends at once.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE && node->content != nullptr) {
            text += reinterpret_cast<const char*>(node->content);
        } else if (node->type == XML_ELEMENT_NODE) {
            const bool apart = separating.contains(reinterpret_cast<const char*>(node->name));
            // The blanks on both sides part "<p>one</p><p>two</p>" into two words, while
            // "<b>S</b>mall" stays "Small".
            if (apart)
                text += ' ';
            AppendText(node->children, text);
            if (apart)
                text += ' ';
        }
    }
}

TBookText ReadBook(const fs::path& book) {
    TBookText result;
    for (const TZipEntry& entry : ReadZip(book)) {
        if (entry.Name == "OEBPS/toc.ncx") {
            // Any text element of the contents file counts, in the order of the file. Entities
            // stay undecoded, which is the same for both books compared.
            static const std::regex text("<text>([^<]*)</text>");
            for (std::sregex_iterator it(entry.Data.begin(), entry.Data.end(), text), end;
                 it != end; ++it)
                result.Headings.push_back((*it)[1]);
        } else if (entry.Name.ends_with(".html") && entry.Name != "OEBPS/title.html" &&
                   entry.Name != "OEBPS/cover.html") {
            // The pointer frees the document on every way out of this branch. The parser is kept
            // off the network and silent; a page it cannot parse is reported by the check below.
            const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
                xmlReadMemory(entry.Data.data(), static_cast<int>(entry.Data.size()), nullptr,
                              "utf-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                xmlFreeDoc);
            EXPECT_TRUE(doc) << entry.Name << " is not well-formed";
            // The expectation above does not leave the function, so the null document has to be
            // passed over here.
            if (!doc)
                continue;
            for (xmlNode* node = xmlDocGetRootElement(doc.get())->children; node; node = node->next)
                if (node->type == XML_ELEMENT_NODE &&
                    std::string_view(reinterpret_cast<const char*>(node->name)) == "body") {
                    std::string text;
                    AppendText(node->children, text);
                    // AddWords reworks the whole set it is given, so each page gets a fresh one
                    // that is merged afterwards.
                    std::set<std::string> words;
                    AddWords(text, words);
                    result.Text += text;
                    result.Words.insert(words.begin(), words.end());
                }
        }
    }
    return result;
}

// The corpus's web pages, or the repository's own test pages without it.
std::vector<fs::path> Pages() {
    std::vector<fs::path> pages;
    // With the error code a missing folder gives an empty iteration instead of an exception, and
    // the fallback below gets its turn.
    std::error_code ec;
    const fs::path corpus = CorpusDir();
    if (!corpus.empty())
        for (const auto& entry : fs::recursive_directory_iterator(corpus / "html", ec))
            if (entry.path().extension() == ".html" || entry.path().extension() == ".htm")
                pages.push_back(entry.path());
    if (pages.empty())
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(QM_TEST_DATA_DIR) / "golden", ec))
            if (entry.path().extension() == ".html")
                pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace

TEST(WordImportNative, BooksOfDocumentsTheWordProcessorMadeKeepItsWordsAndHeadings) {
    const std::string soffice = FindProgramOnPath("soffice");
    if (soffice.empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    const std::vector<fs::path> pages = Pages();
    ASSERT_FALSE(pages.empty());

    TScratchHome home;
    for (const char* folder : {"docx", "native", "lo", "tmp"})
        fs::create_directories(home.Path() / folder);
    // The settings must lie in the profile before the word processor first starts with it, and
    // they are chosen for the installed version.
    WriteFile(home.Path() / "profile" / "user" / "registrymodifications.xcu",
              PrivateProfileSettings(InstalledWordProcessorVersion(soffice)));
    std::vector<std::string> argv = {
        soffice,         "--headless",
        "--norestore",   "--nologo",
        "--nolockcheck", "-env:UserInstallation=file://" + home.File("profile"),
        "--convert-to",  "docx:MS Word 2007 XML",
        "--outdir",      home.File("docx")};
    // Each page under a name of its own: several share the name index.html.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The number is the page's place in the sorted list, and it carries through: page0.html
        // becomes page0.docx and then page0.epub in both output folders.
        const fs::path copy = home.Path() / ("page" + std::to_string(i) + ".html");
        fs::copy_file(pages[i], copy);
        // Pictures beside a page come along.
        std::error_code ec;
        // All pages share one folder, so a file whose name is already there is not copied over.
        // Errors go to ec, as a picture that is missing does not stop the test.
        for (const auto& entry : fs::directory_iterator(pages[i].parent_path(), ec))
            if (entry.is_regular_file() && entry.path().extension() != ".html" &&
                !fs::exists(home.Path() / entry.path().filename()))
                fs::copy_file(entry.path(), home.Path() / entry.path().filename(), ec);
        argv.push_back(copy.string());
    }
    ASSERT_EQ(RunWithTimeLimit(argv, std::chrono::seconds(600)).Status, TRunStatus::Exited);

    std::vector<std::string> documents;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const fs::path docx = home.Path() / "docx" / ("page" + std::to_string(i) + ".docx");
        if (fs::is_regular_file(docx))
            documents.push_back(docx.string());
        else
            ADD_FAILURE() << "the word processor made no document of " << pages[i];
    }
    // The same documents are converted twice, by the native reader into "native" and by way of the
    // word processor into "lo". Both runs must succeed, or there would be nothing to compare.
    for (const char* choice : {"native", "libreoffice"}) {
        std::vector<std::string> run = {
            CliPath,
            "-q",
            "--temp-dir",
            home.File("tmp"),
            "-o",
            home.File(choice == std::string("native") ? "native" : "lo"),
            "--word-processor",
            choice};
        run.insert(run.end(), documents.begin(), documents.end());
        const TRunResult result = RunProgram(run, home.Path().string());
        ASSERT_EQ(result.ExitCode, 0) << choice << ": " << result.Err;
    }

    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string name = fs::path(documents[i]).stem().string() + ".epub";
        SCOPED_TRACE(pages[i].string());
        const fs::path nativeBook = home.Path() / "native" / name;
        const auto check = RunEpubCheck(nativeBook);
        EXPECT_TRUE(check.Valid) << check.Report;
        const TBookText native = ReadBook(nativeBook);
        const TBookText lo = ReadBook(home.Path() / "lo" / name);
        // Each lost word with the text around it in the word processor's book.
        // A word it cut in two ("S mall" of a large first letter) is part of
        // a whole one.
        std::string lost;
        // The comparison goes one way: extra words in the native book are accepted. A word that is
        // part of a longer native one also passes, as "mall" does within "Small".
        for (const std::string& word : lo.Words)
            if (!native.Words.contains(word) &&
                std::none_of(native.Words.begin(), native.Words.end(), [&](const std::string& w) {
                    return w.find(word) != std::string::npos;
                })) {
                const std::size_t at = lo.Text.find(word);
                // The condition keeps the unsigned subtraction from wrapping near the start. For a
                // five-letter word at 100 the excerpt starts at 40 and is 125 long: 60 characters
                // before the word and 60 after it.
                lost += "\n  " + word + ": ..." +
                        lo.Text.substr(at < 60 ? 0 : at - 60, 120 + word.size()) + "...";
            }
        EXPECT_TRUE(lost.empty()) << "words of the word processor's book missing:" << lost;
        // Compared as lists, so order and repetition count as well as the wording.
        EXPECT_EQ(native.Headings, lo.Headings);
    }
}
