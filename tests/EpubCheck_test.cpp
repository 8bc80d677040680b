// The test run's long-lived validator answers as the command-line tool does.

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

TEST(EpubCheckServer, AnswersAsTheCommandLineTool) {
    // An empty socket name means no server to ask, so the test is skipped instead of failing.
    if (EpubCheckSocket().empty())
        GTEST_SKIP() << "outside a ctest run: no validator to compare";
    TScratchDir scratch;
    const TSettingsHome home(scratch.Path() / "home");
    WriteFile(scratch.Path() / "page.html",
              "<html><head><title>Page</title></head><body><p>Text.</p></body></html>");
    const auto run = RunProgram({QM_BIN_DIR "/quillmint-cli", "--temp-dir", scratch.Dir(), "-o",
                                 scratch.Dir(), scratch.File("page.html")});
    // Everything below reads page.epub, so a failed conversion ends the test here.
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const fs::path valid = scratch.Path() / "page.epub";

    // The same book with a page that names a picture it does not hold.
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& entry : ReadZip(valid)) {
        // The title page is left as it is. The other .html entries get the picture before their
        // last closing body tag; without that tag rfind gives npos and insert throws.
        if (entry.Name.ends_with(".html") && entry.Name != "OEBPS/title.html")
            entry.Data.insert(entry.Data.rfind("</body>"), "<p><img src=\"gone.png\" alt=\"\"/></p>");
        // Entries keep the order they were read in, since an EPUB wants its mimetype entry first.
        entries.emplace_back(entry.Name, entry.Data);
    }
    const fs::path broken = scratch.Path() / "broken.epub";
    ASSERT_TRUE(WriteZip(broken, entries));

    for (const fs::path& book : {valid, broken}) {
        const auto served = AskEpubCheckServer(book);
        // The checks below dereference the answer, so it must exist.
        ASSERT_TRUE(served.has_value()) << "no answer on " << EpubCheckSocket();
        const TEpubCheckResult tool = RunEpubCheckTool(book);
        // The fixed verdict, true for page.epub and false for broken.epub, shows up a server and a
        // tool that agree on a wrong one.
        EXPECT_EQ(served->Valid, book == valid) << served->Report;
        EXPECT_EQ(served->Valid, tool.Valid);
        EXPECT_EQ(served->ExitCode, tool.ExitCode);
        EXPECT_EQ(served->Report, tool.Report);
    }
}

} // namespace
