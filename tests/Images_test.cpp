/*
 * Takes img tags from markup to finished pictures in a book's folder and checks each outcome. The
 * fixture builds a working folder and a book folder under one scratch path, tests put pictures
 * into the first, and Process parses a tag and passes it to ProcessPageImage. The tests then
 * compare the returned result with the files written, the manifest of the shared package and the
 * lines added to the log. That log belongs to the process, so tests read it from a remembered
 * count onwards. Pictures must be in place before Process is called.
 */
#include "core/UImages.h"

#include "app/CommonProc.h"
#include "jobs/LogLines.h"
#include "markup/HTMLPars.h"

#include "PictureFixtures.h"
#include "TestSupport.h"
#include "VipsStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Writes a picture of one flat colour. Missing parent folders are made first, so names such as
// pics/huge.jpg work. The format comes from the argument and not from the file's extension.
void MakePicture(const fs::path& path, int w, int h, TImageFormat format) {
    fs::create_directories(path.parent_path());
    // Adding the constants to the black image gives floating-point bands, so the result is cast
    // back to 8 bits per band before it is saved.
    const vips::VImage picture =
        (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{200, 120, 40})
            .cast(VIPS_FORMAT_UCHAR);
    switch (format) {
    case TImageFormat::Jpeg:
        picture.jpegsave(path.c_str());
        break;
    case TImageFormat::Png:
        picture.pngsave(path.c_str());
        break;
    case TImageFormat::Gif:
        picture.gifsave(path.c_str());
        break;
    }
}

// The first bytes by which a saved file shows its real format, whatever its name. GIF8 is the part
// that GIF87a and GIF89a have in common.
std::string MagicOf(TImageFormat format) {
    switch (format) {
    case TImageFormat::Png:
        return "\x89PNG";
    case TImageFormat::Gif:
        return "GIF8";
    case TImageFormat::Jpeg:
        break;
    }
    // The JPEG case breaks out to here, so the function still returns a value after the switch.
    return "\xFF\xD8\xFF";
}

// Reads the size back from the file itself, so that a test can set it against the size
// ProcessPageImage reported. libvips throws when the file can't be opened, so callers check first
// that it exists.
std::pair<int, int> SizeOnDisk(const fs::path& path) {
    const vips::VImage picture = vips::VImage::new_from_file(path.c_str());
    return {picture.width(), picture.height()};
}

// Every file and link below a folder, relative to it, links not followed.
std::vector<std::string> TreeOf(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(entry.path(), folder).string());
    // Directory iteration has no specified order; sorting lets two listings be compared with ==.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Each test gets fresh folders and an empty package, while the log carries on through the process.
// Tests that process several tags share one package, which is how a double registration would show
// up.
class Images : public ::testing::Test {
protected:
    // BookDir reads Scratch here, in the initialiser list, so Scratch must already be constructed.
    Images() : Package(BookDir().string() + "/") {
        qmtest::StartVips();
        fs::create_directories(SourceDir());
        fs::create_directories(BookDir());
        // Taken last, so lines logged during the set-up don't count as the test's own.
        LogStart = LogLines().Count();
    }

    // Both folders lie under "work", so a source of ../outside.jpg still points inside the scratch
    // folder, where the link test puts a real picture.
    fs::path SourceDir() const { return Scratch.Path() / "work" / "source"; }
    fs::path BookDir() const { return Scratch.Path() / "work" / "epub" / "OEBPS"; }
    TwoDirs Dirs() const { return {SourceDir().string(), BookDir().string()}; }

    // The first img tag of the markup, put through the page builder's call.
    TResizedImage Process(const std::string& markup, const TImageOptions& options = {}) {
        THTMLParser parser;
        parser.LoadDocument("<body>" + markup);
        parser.Parse();
        // The tag name is compared in lower case, so IMG is found as well as img. The first match
        // ends the search.
        for (const THTMLItem& item : parser.Items())
            if (item.IsTag() && LowerAscii(item.Name()) == "img")
                return ProcessPageImage(item, "page.html", Dirs(), options, Package);
        // A fatal assertion can't be used in a function that returns a value, so this records the
        // failure and hands back an empty result.
        ADD_FAILURE() << "no img in " << markup;
        return {};
    }

    // Copies the lines added since the fixture was built. A test that needs the lines of a single
    // call takes its own count instead.
    std::vector<std::string> NewLog() const { return LogLines().LinesFrom(LogStart); }
    // The new lines but libvips' own warnings, which come as the library pleases;
    // those name the picture they are about.
    std::vector<std::string> NewLogWithoutLibrary(const std::string& picture) const {
        std::vector<std::string> lines;
        // NewLog returns a copy that lives as long as the loop, so its strings can be moved out
        // without touching the log.
        for (auto& line : NewLog()) {
            if (line.find(" : libvips : ") == std::string::npos)
                lines.push_back(std::move(line));
            else
                EXPECT_TRUE(line.starts_with("image " + picture + " in page.html : libvips : "))
                    << line;
        }
        return lines;
    }

    // Counts the manifest items for one path. The needle includes both quotes, so "tall.png" does
    // not match an entry for "pics/tall.png".
    int Registrations(const std::string& href) const {
        const std::string& manifest = Package.ManifestItems();
        const std::string needle = "href=\"" + href + "\"";
        int count = 0;
        // Searching again from pos + 1 moves past the last match and so ends the loop.
        for (auto pos = manifest.find(needle); pos != std::string::npos;
             pos = manifest.find(needle, pos + 1))
            ++count;
        return count;
    }

    // Must stay declared before Package: members are constructed in order of declaration, and
    // Package is given a path made from Scratch.
    qmtest::TScratchDir Scratch;
    TPackage Package;
    std::size_t LogStart = 0;
};

// Each test runs in a process of its own, so nothing has started libvips yet.
TEST(ImagesModule, StartsWithoutTheLibrarysAddOnModules) {
    // Looks two levels down, as in /usr/lib/<architecture>/vips-modules-*. With the error code
    // passed in, a plain file or a folder that can't be opened gives an empty iteration instead of
    // an exception.
    bool installed = false;
    std::error_code ec;
    for (const auto& arch : fs::directory_iterator("/usr/lib", ec))
        for (const auto& entry : fs::directory_iterator(arch.path(), ec))
            installed = installed || entry.path().filename().string().starts_with("vips-modules");
    // Without installed modules their absence from memory would prove nothing, so the test is
    // skipped.
    if (!installed)
        GTEST_SKIP() << "no add-on modules of libvips are installed here";
    // The restriction has to be in place before PictureModule is first asked for, so the order of
    // these calls matters.
    ConfinePictureLibrary();
    ASSERT_NE(PictureModule().Codec, nullptr) << PictureModule().Error;
    // /proc/self/maps lists the files mapped into this process, so a loaded add-on module would
    // appear there by name.
    std::string maps;
    ASSERT_TRUE(ReadFileToString("/proc/self/maps", maps));
    EXPECT_EQ(maps.find("vips-modules"), std::string::npos);
    // Guards the check before it: if libvips itself were not mapped, finding no modules would mean
    // nothing.
    EXPECT_NE(maps.find("libvips"), std::string::npos);
}

TEST(ImagesFit, ScalesIntoLimitsRoundingHalfToEven) {
    // The side that exceeds its limit by the larger factor is pinned and the other follows. For
    // 1200 x 1400 into 500 x 700 the factors are 2.4 and 2, so the width becomes 500 and the
    // height 1400 / 2.4 = 583.3, rounded to 583. A limit of zero or below puts no bound on that
    // side, and a picture within its limits keeps its size.
    const struct {
        int w, h, maxW, maxH, fitW, fitH;
    } cases[] = {
        {1000, 500, 500, 700, 500, 250},
        {400, 1400, 500, 700, 200, 700},
        {1000, 1400, 500, 700, 500, 700}, // equal excess pins the width
        {1200, 1400, 500, 700, 500, 583},
        {1000, 5, 500, 700, 500, 2},    // 2.5 goes down to the even 2
        {1000, 7, 500, 700, 500, 4},    // 3.5 goes up to the even 4
        {500, 700, 500, 700, 500, 700}, // at the limits
        {499, 300, 500, 700, 499, 300},
        {1000, 500, 0, 700, 1000, 500}, // no width limit
        {1000, 1400, 0, 700, 500, 700},
        {1000, 1400, 500, -1, 500, 700},
        {1000, 1400, -5, 0, 1000, 1400},
    };
    for (const auto& c : cases) {
        const auto fit = FitImageSize(c.w, c.h, c.maxW, c.maxH);
        EXPECT_EQ(fit, std::make_pair(c.fitW, c.fitH))
            << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
    }
}

// Each picture is processed through two tags in a row: the first must scale and save it, the
// second must reuse the saved file.
TEST_F(Images, LargePicturesAreScaledSavedOnceAndRegisteredOnce) {
    // The default options scale into 500 x 700. For 3000 x 2000 the width is 6 times too large, so
    // the height becomes 2000 / 6 = 333. The sources also vary in quoting, letter case and
    // backslashes, while the file and its manifest entry use forward slashes.
    const struct {
        const char* markup;
        const char* file; // below the working folder
        TImageFormat format;
        int w, h, fitW, fitH;
    } cases[] = {
        {"<img src=\"big.jpg\">", "big.jpg", TImageFormat::Jpeg, 1000, 500, 500, 250},
        {"<img src=pics\\huge.jpg>", "pics/huge.jpg", TImageFormat::Jpeg, 3000, 2000, 500, 333},
        {"<IMG SRC='pics/tall.png' alt=x>", "pics/tall.png", TImageFormat::Png, 400, 1400, 200,
         700},
        {"<img src=\"Wide.GIF\"/>", "Wide.GIF", TImageFormat::Gif, 1200, 1400, 500, 583},
        // A sliver keeps one pixel rather than none.
        {"<img src=line.png>", "line.png", TImageFormat::Png, 2000, 1, 500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        MakePicture(SourceDir() / c.file, c.w, c.h, c.format);
        const fs::path book = BookDir() / c.file;

        const TResizedImage first = Process(c.markup);
        EXPECT_TRUE(first.Found);
        // A scaled picture is reported by its path in the book's folder; one copied unchanged is
        // reported by its path in the working folder, as the next test shows.
        EXPECT_EQ(first.FileName, book.string());
        EXPECT_EQ(std::make_pair(first.Width, first.Height), std::make_pair(c.fitW, c.fitH));
        ASSERT_TRUE(fs::is_regular_file(book));
        EXPECT_EQ(SizeOnDisk(book), std::make_pair(c.fitW, c.fitH));
        // Scaling keeps the format: the saved file starts with the signature of its source's
        // format.
        EXPECT_TRUE(qmtest::ReadFile(book).starts_with(MagicOf(c.format)));

        // A mark on the saved file shows whether a second tag writes it again.
        std::string marked = qmtest::ReadFile(book) + "#";
        qmtest::WriteFile(book, marked);
        const TResizedImage second = Process(c.markup);
        EXPECT_EQ(second.FileName, first.FileName);
        EXPECT_EQ(std::make_pair(second.Width, second.Height), std::make_pair(c.fitW, c.fitH));
        EXPECT_EQ(qmtest::ReadFile(book), marked);
        EXPECT_EQ(Registrations(c.file), 1);
    }
    // Covers all the cases at once: neither scaling nor reuse writes to the log.
    EXPECT_EQ(NewLog(), std::vector<std::string>{});
}

TEST_F(Images, PicturesNotScaledAreCopiedByteForByte) {
    // Three ways to escape scaling: a picture exactly at the limits, scaling switched off for one
    // far above them, and both limits set to zero. The second tags differ in attributes or slashes
    // but lead to the same file; width=1 has no effect on the reported size.
    const struct {
        const char* first;
        const char* second; // another tag naming the same file
        const char* file;
        TImageFormat format;
        int w, h;
        TImageOptions options;
    } cases[] = {
        {"<img src=\"small.png\"/>",
         "<img alt='' src=small.png>",
         "small.png",
         TImageFormat::Png,
         500,
         700,
         {}},
        {"<img src=photo.jpg>",
         "<img src=\"photo.jpg\" width=1>",
         "photo.jpg",
         TImageFormat::Jpeg,
         3000,
         2000,
         {false, 500, 700}},
        {"<img src=a/b/any.gif>",
         "<img src=a\\b\\any.gif>",
         "a/b/any.gif",
         TImageFormat::Gif,
         900,
         900,
         {true, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path working = SourceDir() / c.file;
        MakePicture(working, c.w, c.h, c.format);
        for (const char* markup : {c.first, c.second}) {
            const TResizedImage result = Process(markup, c.options);
            EXPECT_TRUE(result.Found);
            // The reported file is the working one, although a copy is placed in the book's
            // folder.
            EXPECT_EQ(result.FileName, working.string());
            EXPECT_EQ(std::make_pair(result.Width, result.Height), std::make_pair(c.w, c.h));
        }
        EXPECT_EQ(qmtest::ReadFile(BookDir() / c.file), qmtest::ReadFile(working));
        EXPECT_EQ(Registrations(c.file), 1);
    }
    EXPECT_EQ(NewLog(), std::vector<std::string>{});
}

// With a store for finished pictures, ProcessPageImage keeps a copied picture in memory while the
// budget lasts and writes to disk once it doesn't. The source pictures come from memory too.
TEST_F(Images, HeldPicturesBeyondTheBudgetGoIntoTheBooksFolder) {
    // The working pictures are held alone: none of them is on disk.
    TMemoryFiles working;
    for (const std::string name : {"a.png", "b.png", "big.png"}) {
        const fs::path file = SourceDir() / name;
        // big.png is 1000 wide and so needs scaling to 500; the other two are small enough to be
        // copied.
        MakePicture(file, name == "big.png" ? 1000 : 40, 30, TImageFormat::Png);
        ASSERT_TRUE(working.Put(file.string(), qmtest::ReadFile(file)));
        // With the file gone, the picture can be read only from the memory store.
        fs::remove(file);
    }
    // A reference into the store, used again near the end of the test; nothing is put into the
    // store after this point.
    const std::string& first = *working.Find((SourceDir() / "a.png").string());
    TMemoryFiles held(first.size()); // room for the first picture only
    int asked = 0;
    // Counts how often the code asks for the book's folder. The options keep a pointer to this
    // object, so it must outlive the Process calls.
    const std::function<bool()> folder = [&] {
        ++asked;
        return true;
    };
    TImageOptions options;
    options.Working = &working;
    options.Held = &held;
    options.FolderReady = &folder;
    for (const std::string name : {"a.png", "b.png", "big.png"}) {
        const TResizedImage result = Process("<img src=\"" + name + "\">", options);
        EXPECT_FALSE(result.FileName.empty()) << name;
        EXPECT_EQ(Registrations(name), 1) << name;
    }
    // The first picture uses up the whole budget: it is held byte for byte and has no file on
    // disk.
    ASSERT_TRUE(held.Has((BookDir() / "a.png").string()));
    EXPECT_EQ(*held.Find((BookDir() / "a.png").string()), first);
    EXPECT_FALSE(fs::exists(BookDir() / "a.png"));
    EXPECT_EQ(qmtest::ReadFile(BookDir() / "b.png"),
              *working.Find((SourceDir() / "b.png").string()));
    // The scaled picture goes to disk as well, here read back through its header: 500 wide.
    const auto scaled = ReadPictureHeaderFile((BookDir() / "big.png").string());
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->Width, 500);
    EXPECT_FALSE(held.Has((BookDir() / "big.png").string()));
    // One request at least for each of the two pictures that went to disk; asking more often is
    // allowed.
    EXPECT_GE(asked, 2);
    EXPECT_EQ(NewLog(), std::vector<std::string>{});
}

// These pictures are turned away on their header alone. Each gives exactly one log line with its
// reason, in contrast to the repeated attempts after a decoding failure.
TEST_F(Images, PicturesTheirHeadersRuleOutStayOutWithoutAnotherAttempt) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    MakePicture(SourceDir() / "real.png", 20, 20, TImageFormat::Png);
    const std::string pngBytes = qmtest::ReadFile(SourceDir() / "real.png");
    // A limit of 0 stands for the default, as wide.png shows: its message names 50000000. The
    // claimed sizes also test the arithmetic, since 60000 x 60000 = 3600000000 doesn't fit a
    // signed 32-bit integer. small.png has 20 x 20 = 400 pixels, one more than its limit of 399.
    const struct {
        const char* src;
        std::string bytes;
        std::int64_t limit;
        std::string reason;
    } cases[] = {
        {"bad.jpg", noise, 0, "not a readable JPEG, PNG or GIF picture"},
        {"bad.png", noise, 0, "not a readable JPEG, PNG or GIF picture"},
        {"bad.gif", "GIF89a" + noise, 0, "not a readable JPEG, PNG or GIF picture"},
        {"named.gif", pngBytes, 0, "a PNG picture named as GIF"},
        {"wide.png", qmtest::PngClaiming(60000, 60000), 0,
         "60000 x 60000 pixels is more than the limit of 50000000"},
        {"huge.gif", qmtest::GifOf(65535, 65535, qmtest::GifFrame(0, 0, 65535, 65535)),
         DefaultMaxPicturePixels, "65535 x 65535 pixels is more than the limit of 50000000"},
        {"small.png", pngBytes, 399, "20 x 20 pixels is more than the limit of 399"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        qmtest::WriteFile(SourceDir() / c.src, c.bytes);
        TImageOptions options;
        options.MaxPicturePixels = c.limit;
        const std::size_t before = LogLines().Count();
        const TResizedImage result = Process(std::string("<img src=") + c.src + ">", options);
        // Found and Refused are both set: the tag named an existing file, but the picture must not
        // go in. Path and size stay empty.
        EXPECT_TRUE(result.Found);
        EXPECT_TRUE(result.Refused);
        EXPECT_EQ(result.FileName, "");
        EXPECT_EQ(std::make_pair(result.Width, result.Height), std::make_pair(0, 0));
        EXPECT_EQ(LogLines().LinesFrom(before),
                  std::vector<std::string>{std::string("image ") + c.src +
                                           " in page.html : left out, " + c.reason});
    }
    EXPECT_EQ(TreeOf(BookDir()), std::vector<std::string>{});
    EXPECT_EQ(Package.ManifestItems(), "");

    // At the limit a picture still goes in.
    TImageOptions options;
    // 20 x 20 is exactly 400, so the limit itself is still allowed.
    options.MaxPicturePixels = 400;
    const TResizedImage atLimit = Process("<img src=real.png>", options);
    EXPECT_FALSE(atLimit.Refused);
    EXPECT_EQ(atLimit.FileName, (SourceDir() / "real.png").string());
}

TEST_F(Images, PictureTheDecoderRefusesIsTriedFourTimesAndStaysOut) {
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    // A sound header over broken data, too large to go in unscaled; its
    // chunks are whole, so that only the decoder finds the fault (a critical
    // chunk nobody knows).
    const std::string valid = qmtest::PngClaiming(1200, 1400);
    // The first 33 bytes of a PNG are its 8-byte signature and the 25-byte IHDR chunk, which holds
    // the size. They are kept, so the header reads as 1200 x 1400 and scaling has to decode the
    // rest.
    const fs::path png = SourceDir() / "bad.png";
    qmtest::WriteFile(png, valid.substr(0, 33) + qmtest::PngChunk("ZZZZ", noise) +
                               qmtest::PngChunk("IDAT", noise) + qmtest::PngChunk("IEND", ""));

    const TResizedImage result = Process("<img src=bad.png>");
    EXPECT_TRUE(result.Found);
    // Refused marks pictures ruled out by their header; a decoding failure leaves it unset.
    EXPECT_FALSE(result.Refused);
    EXPECT_EQ(result.FileName, "");
    EXPECT_EQ(std::make_pair(result.Width, result.Height), std::make_pair(0, 0));
    const std::vector<std::string> log = NewLogWithoutLibrary("bad.png");
    // Four failures with three retries between them: entries 0, 2, 4 and 6 are errors, entries 1,
    // 3 and 5 announce another attempt.
    ASSERT_EQ(log.size(), 7u);
    const std::string failure =
        "error ResizePNGImage.MyPNGImage.LoadFromFile(" + png.string() + ") :";
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_EQ(log[i], "try again " + png.string());
        } else {
            EXPECT_TRUE(log[i].starts_with(failure)) << log[i];
            EXPECT_GT(log[i].size(), failure.size()) << "no reason given";
            EXPECT_EQ(log[i].find('\n'), std::string::npos);
        }
    }
    EXPECT_EQ(TreeOf(BookDir()), std::vector<std::string>{});
    EXPECT_EQ(Package.ManifestItems(), "");
}

// The GIF's screen is 30 x 20, but its frame starts at 2, 3 and measures 40 x 10. It reaches 2 +
// 40 = 42 across and 3 + 10 = 13 down, so the picture counts as 42 wide and stays 20 high.
TEST_F(Images, HeaderAloneSizesAPictureThatNeedsNoScaling) {
    // Neither picture's data would decode; nothing needs it to.
    const struct {
        const char* file;
        std::string bytes;
        int w, h;
    } cases[] = {
        {"claim.png", qmtest::PngClaiming(300, 200), 300, 200},
        {"claim.gif", qmtest::GifOf(30, 20, qmtest::GifFrame(2, 3, 40, 10)), 42, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        qmtest::WriteFile(SourceDir() / c.file, c.bytes);
        const TResizedImage result = Process(std::string("<img src=") + c.file + ">");
        EXPECT_EQ(result.FileName, (SourceDir() / c.file).string());
        EXPECT_EQ(std::make_pair(result.Width, result.Height), std::make_pair(c.w, c.h));
        EXPECT_EQ(qmtest::ReadFile(BookDir() / c.file), c.bytes);
    }
    EXPECT_EQ(NewLog(), std::vector<std::string>{});
}

TEST_F(Images, PictureBrokenAfterItsHeaderFailsWhileScaling) {
    const fs::path working = SourceDir() / "cut.png";
    // Larger than the default limits, so the picture has to be decoded and can't just be copied.
    MakePicture(working, 1200, 1400, TImageFormat::Png);
    // Byte 41 follows the 33 bytes of signature and IHDR and the 8 bytes of length and type that
    // open the next chunk. The 59 bytes taken from there are far too few for the picture.
    const std::string whole = qmtest::ReadFile(working);
    // Its picture data cut short inside chunks that are whole.
    qmtest::WriteFile(working, whole.substr(0, 33) +
                                   qmtest::PngChunk("IDAT", whole.substr(41, 59)) +
                                   qmtest::PngChunk("IEND", ""));

    const TResizedImage result = Process("<img src=cut.png>");
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.FileName, "");
    const std::vector<std::string> log = NewLogWithoutLibrary("cut.png");
    ASSERT_EQ(log.size(), 7u);
    // The even entries are the failures. They name the scaling step, where the previous decoder
    // test fails on loading.
    for (std::size_t i = 0; i < log.size(); i += 2)
        EXPECT_TRUE(log[i].starts_with("error ResizePNGImage Stretch : ")) << log[i];
    EXPECT_EQ(TreeOf(BookDir()), std::vector<std::string>{});
    EXPECT_EQ(Package.ManifestItems(), "");
}

TEST_F(Images, TagsThatNameNoUsablePictureChangeNothing) {
    // This picture exists, so the sources "./small.jpg" and ":small.jpg" are passed over for their
    // spelling and not for want of a file.
    MakePicture(SourceDir() / "small.jpg", 10, 10, TImageFormat::Jpeg);
    const char* cases[] = {
        "<img>",
        "<img src=\"\">",
        "<img src=\"./small.jpg\">",
        "<img src=\":small.jpg\">",
        "<img src=notes.txt>",
        "<img src=missing.jpg>",
    };
    for (const char* markup : cases) {
        const TResizedImage result = Process(markup);
        EXPECT_FALSE(result.Found) << markup;
        EXPECT_EQ(result.FileName, "") << markup;
        EXPECT_EQ(std::make_pair(result.Width, result.Height), std::make_pair(0, 0)) << markup;
    }
    // Such tags are ignored silently, unlike paths that lead out of the folders, which are logged.
    EXPECT_EQ(NewLog(), std::vector<std::string>{});
    EXPECT_EQ(TreeOf(BookDir()), std::vector<std::string>{});
    EXPECT_EQ(Package.ManifestItems(), "");
}

TEST_F(Images, JpegExtensionIsAJpeg) {
    // Left out, the picture would stay referenced by its page but missing from the book.
    MakePicture(SourceDir() / "photo.jpeg", 1000, 1000, TImageFormat::Jpeg);
    // 1000 x 1000 exceeds the width limit by 2 and the height limit by about 1.4, so the width
    // decides and gives 500 x 500.
    const TResizedImage result = Process("<img src=photo.jpeg>");
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(std::make_pair(result.Width, result.Height), std::make_pair(500, 500));
    EXPECT_TRUE(fs::exists(BookDir() / "photo.jpeg"));
    EXPECT_NE(Package.ManifestItems().find("href=\"photo.jpeg\" media-type=\"image/jpeg\""),
              std::string::npos);
}

TEST_F(Images, LinksOutOfTheFoldersAreSkipped) {
    const fs::path outside = Scratch.Path() / "work" / "outside.jpg";
    const fs::path elsewhere = Scratch.Path() / "elsewhere";
    // Real pictures stand at the forbidden places, so a source that is skipped is skipped for its
    // path and not because nothing is there.
    MakePicture(outside, 1000, 1000, TImageFormat::Jpeg);
    MakePicture(elsewhere / "big.jpg", 1000, 1000, TImageFormat::Jpeg);
    MakePicture(SourceDir() / "out" / "big.jpg", 1000, 1000, TImageFormat::Jpeg);
    fs::create_directory_symlink(elsewhere, SourceDir() / "linked");
    fs::create_directory(Scratch.Path() / "target");
    fs::create_directory_symlink(Scratch.Path() / "target", BookDir() / "out");
    // Lists the whole scratch folder, not just the book, so that a file written through a link
    // would show up in its target.
    const std::vector<std::string> treeBefore = TreeOf(Scratch.Path());

    const std::string cases[] = {
        "../outside.jpg", "sub/../../outside.jpg", "..\\outside.jpg", outside.string(),
        "linked/big.jpg", // a link in the working folder
        "out/big.jpg",    // its book path runs through a link in the book
    };
    for (const std::string& src : cases) {
        const std::size_t before = LogLines().Count();
        const TResizedImage result = Process("<img src=\"" + src + "\">");
        EXPECT_FALSE(result.Found) << src;
        EXPECT_EQ(result.FileName, "") << src;
        const std::vector<std::string> log = LogLines().LinesFrom(before);
        // One line for each skipped source, so a reader of the log can tell why the picture is
        // absent.
        ASSERT_EQ(log.size(), 1u) << src;
        EXPECT_NE(log[0].find("skipped"), std::string::npos) << log[0];
    }
    EXPECT_EQ(TreeOf(Scratch.Path()), treeBefore);
    EXPECT_EQ(Package.ManifestItems(), "");
}

} // namespace
