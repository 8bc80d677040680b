/*
 * Drives DoPack against a small book folder on disk and checks the archive by its entries,
 * recorded checksums and raw bytes. DoPack merges files from the folder, bundled files deflated in
 * advance and bytes held in memory, completes the archive under a temporary name in the output
 * folder, passes that path to a callback, and gives it the final name if the callback agrees. A
 * failure returns an empty path, logs one line and leaves no partial file. The last tests reach
 * the packer through TEPubObject, which builds a whole book.
 */
#include "core/UPack.h"

#include "app/WorkFolders.h"
#include "jobs/LogLines.h"
#include "resources/EmbeddedResources.h"
#include "resources/RawDeflate.h"
#include "tests/BuildFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// Its 20 characters fix the offsets in the raw header test below.
constexpr char Mimetype[] = "application/epub+zip";

// Each test starts with a seven-file book under epub and an empty out folder beside it, outside
// the packed tree. Several tests count on exactly seven entries, so a file added in SetUp changes
// their expectations.
class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(Root() / "mimetype", Mimetype);
        // Written in an order unlike the archive's, so the order is the packer's.
        WriteFile(Root() / "OEBPS/fonts/LiberationSerif-Regular.ttf", std::string(3000, 'f'));
        WriteFile(Root() / "OEBPS/title.html", "<html>title</html>");
        WriteFile(Root() / "OEBPS/toc.ncx", "<ncx/>");
        WriteFile(Root() / "OEBPS/Book_part_1.html", std::string(5000, 'p'));
        WriteFile(Root() / "OEBPS/content.opf", "<package/>");
        WriteFile(Root() / "META-INF/container.xml", "<container/>");
        fs::create_directory(Out());
    }
    fs::path Root() const { return Scratch.Path() / "epub"; }
    fs::path Out() const { return Scratch.Path() / "out"; }
    // The trailing slash matters: tests build the expected path by joining this directly with a
    // file name.
    std::string OutDir() const { return Out().string() + "/"; }
    // The false is the no-pack switch. replace chooses between overwriting an existing book and
    // taking a numbered name.
    std::string PackBook(bool replace = false) {
        return DoPack(OutDir(), "Book.epub", Root().string(), false, replace);
    }
    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Out()))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, and callers compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    TScratchDir Scratch;
};

// The archive's entry names, in archive order.
std::vector<std::string> EntryNames(const std::vector<TZipEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.Name);
    return names;
}

// The CRC-32 the archive records for each entry, by name.
std::map<std::string, std::uint32_t> RecordedCrcs(const std::string& archive) {
    // An archive that cannot be opened gives an empty map, so a caller that uses at() throws
    // instead of comparing with a made-up zero.
    std::map<std::string, std::uint32_t> crcs;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return crcs;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        // This is the checksum stored in the archive's directory, not one computed from the data,
        // so comparing it with Crc32 of the expected bytes tests what the packer wrote.
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0)
            crcs[st.name] = st.crc;
    }
    // Discarding closes the archive without trying to write changes, which suits one opened
    // read-only.
    zip_discard(zip);
    return crcs;
}

} // namespace

TEST_F(Pack, EntriesInContainerOrderWithRelativeNames) {
    auto path = PackBook();
    ASSERT_EQ(path, OutDir() + "Book.epub");
    auto entries = ReadZip(path);
    const std::vector<std::string> names = EntryNames(entries);
    // Four entries have fixed places at the front. The rest follow in byte order, where the
    // capital B of Book_part_1.html sorts before the small f and t.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx",
                         "OEBPS/Book_part_1.html", "OEBPS/fonts/LiberationSerif-Regular.ttf",
                         "OEBPS/title.html"}));
    ASSERT_EQ(entries.size(), names.size());
    // In the zip format method 0 means stored and 8 means deflated. EPUB requires the mimetype
    // entry to come first and uncompressed.
    EXPECT_EQ(entries[0].Method, 0);
    EXPECT_EQ(entries[0].Data, Mimetype);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Method, 8) << entries[i].Name;
        EXPECT_EQ(entries[i].Data, ReadFile(Root() / entries[i].Name)) << entries[i].Name;
    }
}

// Entries larger than the archive's write buffer, between small ones: each
// header libzip writes again after its data lands where it belongs, whether
// it is still buffered or already in the file.
TEST_F(Pack, EntriesLargerThanTheWriteBufferReadBackWhole) {
    // A linear congruential generator gives bytes that hardly compress, so the entries stay large
    // after deflating, and the fixed seed repeats the same data on each run. The top byte is used
    // because the low bits of such a generator repeat after short periods. The state carries over
    // between calls, so the blocks differ.
    std::uint32_t state = 12345;
    const auto noise = [&state](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        return bytes;
    };
    const std::map<std::string, std::string> written{
        {"OEBPS/Book_part_1.html", noise(1536 * 1024)},
        {"OEBPS/Book_part_2.html", "<p>small</p>"},
        {"OEBPS/images/big.png", "\x89PNG\r\n\x1A\n" + noise(2300 * 1024)},
        {"OEBPS/Book_part_3.html", noise(700 * 1024)},
    };
    for (const auto& [name, bytes] : written)
        WriteFile(Root() / name, bytes);
    const std::string path = PackBook();
    ASSERT_FALSE(path.empty());
    const auto crcs = RecordedCrcs(path);
    std::size_t found = 0;
    for (const TZipEntry& entry : ReadZip(path)) {
        const auto expected = written.find(entry.Name);
        // Files that come from SetUp alone are skipped here. The count after the loop catches a
        // written entry that is missing from the archive.
        if (expected == written.end())
            continue;
        ++found;
        SCOPED_TRACE(entry.Name);
        // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the failure message,
        // which EXPECT_EQ would print.
        EXPECT_TRUE(entry.Data == expected->second);
        EXPECT_EQ(crcs.at(entry.Name), Crc32(expected->second));
    }
    EXPECT_EQ(found, written.size());
}

TEST_F(Pack, PicturesAreStoredNotDeflatedAgain) {
    // A run of one letter would deflate very well and is no real picture, so method 0 shows that
    // the name decides and not the content or the gain. B.PNG covers an extension in capitals.
    WriteFile(Root() / "OEBPS/images/a.jpg", std::string(4000, 'j'));
    WriteFile(Root() / "OEBPS/B.PNG", std::string(4000, 'p'));
    auto entries = ReadZip(PackBook());
    int pictures = 0;
    for (const auto& entry : entries) {
        bool picture = entry.Name == "OEBPS/images/a.jpg" || entry.Name == "OEBPS/B.PNG";
        pictures += picture;
        EXPECT_EQ(entry.Method, picture || entry.Name == "mimetype" ? 0 : 8) << entry.Name;
        if (picture) {
            EXPECT_EQ(entry.Data, ReadFile(Root() / entry.Name));
        }
    }
    EXPECT_EQ(pictures, 2);
}

TEST_F(Pack, MimetypeIsFirstLocalHeaderStoredWithoutExtraField) {
    auto bytes = ReadFile(PackBook());
    // A local header has 30 fixed bytes, followed here by 8 bytes of name and 20 of content. That
    // makes 58, so the reads below stay in range.
    ASSERT_GE(bytes.size(), 58u);
    // Zip numbers are little-endian, so the low byte comes first. The cast to unsigned char keeps
    // bytes from 0x80 up from turning negative where char is signed.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(u16(8), 0u);  // stored
    EXPECT_EQ(u16(26), 8u); // name length
    EXPECT_EQ(u16(28), 0u); // extra field length
    EXPECT_EQ(bytes.substr(30, 8), "mimetype");
    // With no extra field the content starts at 30 + 8 = 38, the fixed place where the media type
    // of an EPUB can be read without unpacking.
    EXPECT_EQ(bytes.substr(38, 20), Mimetype);
}

TEST_F(Pack, ExistingBookIsKeptOrReplaced) {
    struct Case {
        std::vector<std::string> existing;
        bool replace;
        std::string written;
    };
    // Without replace the first free name in the row Book, Book_1, Book_2 is taken. With it
    // Book.epub is overwritten and a numbered neighbour stays as it is.
    const Case cases[] = {
        {{}, false, "Book.epub"},
        {{"Book.epub"}, false, "Book_1.epub"},
        {{"Book.epub", "Book_1.epub"}, false, "Book_2.epub"},
        {{"Book.epub"}, true, "Book.epub"},
        {{"Book.epub", "Book_1.epub"}, true, "Book.epub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written + (c.replace ? " replace" : ""));
        fs::remove_all(Out());
        fs::create_directory(Out());
        for (const auto& name : c.existing)
            WriteFile(Out() / name, "old " + name);
        auto path = PackBook(c.replace);
        EXPECT_EQ(path, OutDir() + c.written);
        EXPECT_EQ(ReadZip(path).size(), 7u);
        for (const auto& name : c.existing) {
            if (name != c.written) {
                EXPECT_EQ(ReadFile(Out() / name), "old " + name);
            }
        }
    }
}

TEST_F(Pack, NoPackWritesNothing) {
    // The empty path returned here is the same value a failure gives, so a caller cannot tell the
    // two apart by the path alone.
    EXPECT_EQ(DoPack(OutDir(), "Book.epub", Root().string(), true, false), "");
    EXPECT_TRUE(OutFiles().empty());
}

TEST_F(Pack, FailureIsLoggedAndLeavesNothing) {
    struct Case {
        const char* what;
        std::string outputDir;
        std::string rootDir;
    };
    // The last row packs Out(), which exists but holds nothing, so a folder without files counts
    // as a failure and does not give an empty archive.
    const Case cases[] = {
        {"missing output folder", OutDir() + "missing/", Root().string()},
        {"missing book folder", OutDir(), (Scratch.Path() / "nothing").string()},
        {"empty book folder", OutDir(), Out().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log keeps growing from case to case, so each one looks just at the lines added after
        // this count.
        auto before = LogLines().Count();
        EXPECT_EQ(DoPack(c.outputDir, "Book.epub", c.rootDir, false, false), "");
        auto lines = LogLines().LinesFrom(before);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("DoPack : ", 0), 0u) << lines[0];
        // A bare prefix would pass the check above, so this asks for a reason after it.
        EXPECT_GT(lines[0].size(), std::string("DoPack : ").size());
        EXPECT_TRUE(OutFiles().empty());
    }
}

// A disk that fills while the archive is written: the file-size limit makes
// the writes fail as a full disk does.
TEST_F(Pack, ArchiveThatCannotBeWrittenWholeLeavesNothing) {
    // Noise under a .jpg name is stored as it is, so 256 KiB have to reach the disk and must run
    // into the 64 KiB limit below.
    std::string noise(256 * 1024, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    WriteFile(Root() / "OEBPS/images/noise.jpg", noise);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, so this has to come before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The hard limit stays as it was, because an unprivileged process can raise its soft limit
    // again just up to the hard one.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto count = LogLines().Count();
    const std::string path = PackBook();
    // Limit and handler are put back before the checks, so that a failed check cannot leave later
    // tests under the small limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(path, "");
    EXPECT_TRUE(OutFiles().empty());
    const auto lines = LogLines().LinesFrom(count);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("DoPack : ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::strerror(EFBIG)), std::string::npos) << lines[0];
}

TEST_F(Pack, FailedPackingLeavesTheOldBookAsItWas) {
    const std::string old = "old book \x01\x02 bytes";
    // Without replace the new book would have been Book_1.epub, so both modes must end with the
    // one old file.
    for (bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        fs::remove_all(Out());
        fs::create_directory(Out());
        WriteFile(Out() / "Book.epub", old);
        std::string seen;
        auto before = LogLines().Count();
        auto path = DoPack(OutDir(), "Book.epub", Root().string(), false, replace,
                           [&](const std::string& temporary) {
                               seen = temporary;
                               // Complete, under a name that tells its process.
                               EXPECT_EQ(ReadZip(temporary).size(), 7u);
                               EXPECT_EQ(ReadFile(Out() / "Book.epub"), old);
                               // Returning false turns the archive down at the last moment, when
                               // it is complete but still has its temporary name.
                               return false;
                           });
        EXPECT_EQ(path, "");
        ASSERT_FALSE(seen.empty());
        // Lying in the output folder keeps the temporary file on the same file system as the final
        // name, which a rename needs.
        EXPECT_EQ(fs::path(seen).parent_path(), Out());
        EXPECT_EQ(TemporaryArchiveOwner(fs::path(seen).filename().string()), getpid()) << seen;
        EXPECT_EQ(ReadFile(Out() / "Book.epub"), old);
        EXPECT_EQ(OutFiles(), std::vector<std::string>{"Book.epub"});
        auto lines = LogLines().LinesFrom(before);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("DoPack : ", 0), 0u) << lines[0];
    }
}

TEST_F(Pack, ReplacingNeverRemovesTheOldBookBeforeTheNewOneIsComplete) {
    WriteFile(Out() / "Book.epub", "old");
    auto path =
        DoPack(OutDir(), "Book.epub", Root().string(), false, true, [&](const std::string&) {
            EXPECT_EQ(ReadFile(Out() / "Book.epub"), "old");
            // Returning true lets the replacement go on. Up to this point the old book must still
            // be whole under its name.
            return true;
        });
    EXPECT_EQ(path, OutDir() + "Book.epub");
    EXPECT_EQ(ReadZip(path).size(), 7u);
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"Book.epub"});
}

TEST_F(Pack, NameTooLongForTheFolderIsShortenedOnACharacterBoundary) {
    const long nameMax = pathconf(Out().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    // The temporary name is longer than the final one and has to fit the folder's limit too. If
    // the limit were 255 and the extra part 20 bytes, the book's name could have 235.
    const std::size_t limit =
        static_cast<std::size_t>(nameMax) - TemporaryArchiveExtraLength(getpid());
    std::string stem;
    while (stem.size() < static_cast<std::size_t>(nameMax))
        stem += "Ж"; // two bytes each
    // The one-byte lead shifts the two-byte letters, so in one of the two cases the byte limit
    // falls inside a letter.
    for (const std::string& lead : {std::string(), std::string("x")}) {
        SCOPED_TRACE(lead.empty() ? "even" : "odd");
        fs::remove_all(Out());
        fs::create_directory(Out());
        const std::string given = lead + stem;
        std::vector<std::string> names;
        // The second round meets the book of the first and needs the suffix _1, which has to fit
        // within the same limit.
        for (int i = 0; i < 2; ++i) {
            auto path = DoPack(OutDir(), given + ".epub", Root().string(), false, false);
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(ReadZip(path).size(), 7u);
            names.push_back(fs::path(path).filename().string());
        }
        for (const auto& name : names) {
            EXPECT_LE(name.size(), limit) << name;
            ASSERT_GT(name.size(), 5u);
            EXPECT_EQ(name.substr(name.size() - 5), ".epub");
        }
        const std::string first = names[0].substr(0, names[0].size() - 5);
        EXPECT_EQ(given.rfind(first, 0), 0u) << "a cut of the given name";
        EXPECT_EQ((first.size() - lead.size()) % 2, 0u) << "no character cut in half";
        // The name may fall short of the limit by one byte at most, the room that half a letter
        // would have taken.
        EXPECT_GE(first.size() + 5 + 1, limit) << "no more cut than needed";
        EXPECT_NE(names[0], names[1]);
        EXPECT_EQ(names[1].rfind("_1.epub"), names[1].size() - 7) << names[1];
        std::sort(names.begin(), names.end());
        EXPECT_EQ(OutFiles(), names);
    }
}

TEST_F(Pack, BundledFilesAndPagesReadBackByteForByte) {
    // The bundled fonts and sheet as a book carries them, one font changed in
    // a single byte: of the bundled size, yet no longer the bundled file.
    const auto fonts = EmbeddedFonts();
    // The second font is edited below and the first lends its bytes to a picture, so both must
    // exist.
    ASSERT_GE(fonts.size(), 2u);
    for (const auto& font : fonts)
        WriteFile(Root() / "OEBPS/fonts" / std::string(font.Name), std::string(font.Data));
    std::string edited(fonts[1].Data);
    // Flipping one bit keeps name and size, so a packer that recognised bundled files by these
    // alone would put the unedited font into the archive.
    edited[edited.size() / 2] ^= 0x20;
    WriteFile(Root() / "OEBPS/fonts" / std::string(fonts[1].Name), edited);
    WriteFile(Root() / "OEBPS/style.css", std::string(DefaultStyleSheetText()));
    WriteFile(Root() / "OEBPS/plain.css", std::string(PlainStyleSheetText()) + "\n");
    // More pages than are deflated ahead of the writer at once, of all sizes.
    for (int i = 0; i < 60; ++i) {
        std::string page = "<p>" + std::to_string(i) + "</p>";
        // The filler grows with the square of i: none for page 0, 700 letters for page 10 and
        // 24367 for page 59.
        for (int n = 0; n < i * i * 7; ++n)
            page += static_cast<char>('a' + (n * 7919 + i) % 26);
        WriteFile(Root() / ("OEBPS/page_" + std::to_string(i) + ".html"), page);
    }
    WriteFile(Root() / "OEBPS/empty.html", "");
    WriteFile(Root() / "OEBPS/images/a.png", std::string(fonts[0].Data.substr(0, 5000)));

    const std::string path = PackBook();
    auto entries = ReadZip(path);
    auto crcs = RecordedCrcs(path);
    std::size_t files = 0;
    // The expected count is taken from the disk because it depends on how many fonts are bundled.
    for (const auto& entry : fs::recursive_directory_iterator(Root()))
        files += entry.is_regular_file();
    ASSERT_EQ(entries.size(), files);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.Name);
        EXPECT_EQ(entry.Data, ReadFile(Root() / entry.Name));
        EXPECT_EQ(crcs[entry.Name], Crc32(entry.Data));
        // The picture holds font bytes, but its .png name has it stored.
        bool stored = entry.Name == "mimetype" || entry.Name == "OEBPS/images/a.png";
        EXPECT_EQ(entry.Method, stored ? 0 : 8);
    }
}

TEST_F(Pack, BundledFilesAreDeflatedAsAtBuildTime) {
    // What the program carries deflated is what zlib makes of it now, and the
    // archive holds exactly those bytes for an unchanged copy.
    for (const TPreDeflated& bundled : PreDeflatedFiles()) {
        std::string deflated;
        // Another zlib or other settings than those behind the bundled data could give different
        // bytes, which would show here.
        ASSERT_TRUE(RawDeflate(bundled.Data, deflated));
        EXPECT_EQ(deflated, bundled.Deflated);
        EXPECT_EQ(bundled.Crc, Crc32(bundled.Data));
    }
    const std::string sheet(DefaultStyleSheetText());
    WriteFile(Root() / "OEBPS/style.css", sheet);
    const std::string path = PackBook();
    const std::string archive = ReadFile(path);
    std::string deflated;
    ASSERT_TRUE(RawDeflate(sheet, deflated));
    // Searching the raw archive tells this exact deflated stream from another one that merely
    // unpacks to the same text.
    EXPECT_NE(archive.find(deflated), std::string::npos);

    // A sheet held in memory is taken for the bundled one only while every
    // byte is the same: one of the same size but changed keeps its change.
    std::string changed = sheet;
    changed[changed.size() / 2] ^= 0x20;
    for (const std::string& held : {sheet, changed}) {
        // The last argument supplies entries as bytes in memory, here in place of the style.css on
        // disk. Without replace the second pass finds Held.epub taken, so the returned path is
        // read and not a fixed name.
        const std::string heldPath = DoPack(OutDir(), "Held.epub", Root().string(), false, false,
                                            {}, {}, {}, {{"OEBPS/style.css", held}});
        ASSERT_FALSE(heldPath.empty());
        EXPECT_EQ(EntryText(ReadZip(heldPath), "OEBPS/style.css"), held);
        EXPECT_EQ(RecordedCrcs(heldPath).at("OEBPS/style.css"), Crc32(held));
    }
}

TEST_F(Pack, BundledEntriesComeFromMemoryInNameOrderAndAFileOnDiskWins) {
    const auto own = PreDeflatedFiles();
    ASSERT_GE(own.size(), 2u);
    WriteFile(Root() / "OEBPS/a.html", "<p/>");
    WriteFile(Root() / "OEBPS/fonts/b.ttf", "on disk");
    // The map ties an entry name to a bundled file, whatever that file is called itself. The name
    // b.ttf is both in the map and on disk, a.ttf in the map alone.
    const std::string path =
        DoPack(OutDir(), "Book.epub", Root().string(), false, false, {}, {},
               {{"OEBPS/fonts/a.ttf", &own[0]}, {"OEBPS/fonts/b.ttf", &own[1]}});
    ASSERT_FALSE(path.empty());
    const auto entries = ReadZip(path);
    const std::vector<std::string> names = EntryNames(entries);
    // After the entries readers look for first, every name in order, each once.
    ASSERT_GT(names.size(), 4u);
    // The first four are mimetype, container.xml, content.opf and toc.ncx, which have an order of
    // their own. The rest must be sorted across both sources.
    EXPECT_TRUE(std::is_sorted(names.begin() + 4, names.end())) << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OEBPS/fonts/a.ttf"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OEBPS/fonts/b.ttf"), 1);
    EXPECT_EQ(EntryText(entries, "OEBPS/fonts/a.ttf"), own[0].Data);
    EXPECT_EQ(EntryText(entries, "OEBPS/fonts/b.ttf"), "on disk");
    // The bundled entry went straight into the archive and was not written to the book folder on
    // the way.
    EXPECT_FALSE(fs::exists(Root() / "OEBPS/fonts/a.ttf"));
}

TEST_F(Pack, HeldEntriesArePackedInOrderInPlaceOfFilesOnDisk) {
    const std::string held(300 * 1024, 'h'); // beyond one deflate window
    const auto own = PreDeflatedFiles();
    ASSERT_FALSE(own.empty());
    // Book_part_1.html is offered from three sources at once, on disk, bundled and held, and the
    // held bytes win. Book_part_0.html exists in memory alone, and toc.ncx is held over a file on
    // disk.
    const std::string path = DoPack(OutDir(), "Book.epub", Root().string(), false, false, {}, {},
                                    {{"OEBPS/Book_part_1.html", &own[0]}},
                                    {{"OEBPS/Book_part_1.html", "held, not the file"},
                                     {"OEBPS/Book_part_0.html", held},
                                     {"OEBPS/toc.ncx", "<ncx>held</ncx>"}});
    ASSERT_FALSE(path.empty());
    const auto entries = ReadZip(path);
    const std::vector<std::string> names = EntryNames(entries);
    // The held entries were given out of order, yet they are sorted in among the files, and
    // toc.ncx keeps its early place.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx",
                         "OEBPS/Book_part_0.html", "OEBPS/Book_part_1.html",
                         "OEBPS/fonts/LiberationSerif-Regular.ttf", "OEBPS/title.html"}));
    EXPECT_EQ(EntryText(entries, "OEBPS/Book_part_1.html"), "held, not the file");
    EXPECT_EQ(EntryText(entries, "OEBPS/Book_part_0.html"), held);
    EXPECT_EQ(EntryText(entries, "OEBPS/toc.ncx"), "<ncx>held</ncx>");
    EXPECT_EQ(EntryText(entries, "OEBPS/title.html"), "<html>title</html>");
    // The CRC each entry records is that of its bytes.
    const auto crcs = RecordedCrcs(path);
    EXPECT_EQ(crcs.at("OEBPS/Book_part_0.html"), Crc32(held));
    EXPECT_FALSE(fs::exists(Root() / "OEBPS/Book_part_0.html"));
}

using PackBuiltBook = TBuildFixture;

TEST_F(PackBuiltBook, FontsAndSheetOfARealBookAreIntactAndValid) {
    TEPubObject builder(Job({Source("book.html", "<html><body><h1>One</h1><p>Text <b>bold</b> "
                                                 "<i>italic</i>.</p></body></html>")}),
                        Host);
    builder.Build();
    ASSERT_EQ(Host.Books.size(), 1u);
    auto entries = ReadZip(Host.Books[0]);
    std::size_t fonts = 0;
    for (const auto& font : EmbeddedFonts()) {
        // A book need not carry all the bundled fonts, so those present are compared, and the
        // count makes sure there was at least one.
        if (HasEntry(entries, "OEBPS/fonts/" + std::string(font.Name))) {
            ++fonts;
            EXPECT_EQ(EntryText(entries, "OEBPS/fonts/" + std::string(font.Name)), font.Data);
        }
    }
    EXPECT_GT(fonts, 0u);
    EXPECT_EQ(EntryText(entries, "OEBPS/style.css"), DefaultStyleSheetText());
    // This book has no pictures, so mimetype is the one entry expected to be stored.
    for (const auto& entry : entries)
        EXPECT_EQ(entry.Method, entry.Name == "mimetype" ? 0 : 8) << entry.Name;
    auto check = RunEpubCheck(Host.Books[0]);
    EXPECT_TRUE(check.Valid) << check.Report;
}

// What the book's folder holds when the archive is complete, just before it
// takes the book's name.
class TFolderAtClaim : public TRecordingHost {
public:
    // Looking at this moment and not after Build also catches files that were written for a time
    // and then removed.
    bool ClaimBookPath(const std::string&) override {
        // With an error_code a missing folder throws nothing: the iterator sets ec, the loop ends
        // at once and Files stays empty.
        std::error_code ec;
        FolderMade = fs::exists(Folder, ec);
        for (fs::recursive_directory_iterator it(Folder, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file())
                Files.insert(it->path().lexically_relative(Folder).generic_string());
        return true;
    }
    // The test sets this after creating the builder, which knows the path, and before Build, which
    // leads to the claim.
    fs::path Folder;
    bool FolderMade = false;
    std::set<std::string> Files;
};

TEST_F(PackBuiltBook, OwnFilesOfTheBookAreWrittenOnlyIntoAKeptWorkingFolder) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        TFolderAtClaim host;
        TePubCell job = Job({Source("kept.html", "<html><body><p>t</p></body></html>")});
        job.Settings.KeepTemp = keep;
        TEPubObject builder(job, host);
        host.Folder = builder.EpubFolder();
        builder.Build();
        ASSERT_EQ(host.Books.size(), 1u);
        const auto entries = ReadZip(host.Books[0]);
        const std::string font = "OEBPS/fonts/" + std::string(EmbeddedFonts()[0].Name);
        EXPECT_EQ(EntryText(entries, font), EmbeddedFonts()[0].Data);
        EXPECT_EQ(fs::exists(fs::path(builder.EpubFolder()) / font), keep);
        // A book of text alone needs no folder on disk unless it is kept.
        EXPECT_EQ(host.FolderMade, keep);
        // These must be in the archive in both modes, but on disk just when the working folder is
        // kept.
        for (const std::string& name :
             {font, std::string("OEBPS/kept_part_1.html"), std::string("OEBPS/title.html"),
              std::string("OEBPS/content.opf"), std::string("OEBPS/toc.ncx"),
              std::string("OEBPS/style.css"), std::string("META-INF/container.xml"),
              std::string("mimetype")}) {
            EXPECT_EQ(host.Files.contains(name), keep) << name;
            const std::string text = EntryText(entries, name);
            EXPECT_FALSE(text.empty()) << name;
            // The font is left out because binary data may contain that byte by chance.
            if (name != font) { // text files of the book end their lines with LF alone
                EXPECT_EQ(text.find('\r'), std::string::npos) << name;
            }
        }
        EXPECT_EQ(entries.front().Name, "mimetype");
        EXPECT_EQ(entries.front().Method, 0);
        EXPECT_EQ(EntryText(entries, "mimetype"), "application/epub+zip");
        // Removed so that the second pass does not meet the book of the first.
        fs::remove(host.Books[0]);
    }
}
