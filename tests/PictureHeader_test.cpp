/*
 * Checks two readers of raw picture bytes: one takes the kind and claimed size from the headers,
 * the other looks for damage up to the end of the data. Small builders assemble JPEG segments by
 * hand, the shared fixtures supply PNG and GIF data, and libvips encodes real pictures to compare
 * with. Cases gathers inputs with their expected headers, and the first test runs each through
 * both the in-memory and the file reader. libvips must be started before Encoded is called.
 */
#include "app/PictureHeader.h"
#include "core/UImages.h"

#include "PictureFixtures.h"
#include "TestSupport.h"
#include "VipsStart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qm;
using namespace qmtest;
namespace fs = std::filesystem;

// Takes ints so that values such as 0xFF need no cast in the list. Zero bytes are kept too,
// whereas a plain string literal would end at the first one.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

// A JPEG segment: marker and payload, with its length in front of the payload.
std::string Segment(int marker, const std::string& payload) {
    // The length counts its own two bytes but not the marker: the payload "scan" gives 4 + 2 = 6,
    // written as 00 06. A payload may hold at most 65533 bytes, since a larger length would lose
    // its high bits.
    std::string out = Bytes({0xFF, marker});
    const std::size_t length = payload.size() + 2;
    out += Bytes({static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
    return out + payload;
}

// JPEG stores the height before the width, high byte first: 400 x 300 is written as 01 2C 01 90.
// Both sides must fit in 16 bits. The nine values after the component count describe three
// components.
std::string FrameHeader(int marker, std::uint32_t w, std::uint32_t h) {
    return Segment(marker, Bytes({8, static_cast<int>(h >> 8), static_cast<int>(h & 0xFF),
                                  static_cast<int>(w >> 8), static_cast<int>(w & 0xFF), 3, 1, 0x22,
                                  0, 2, 0x11, 1, 3, 0x11, 1}));
}

// A progressive JPEG up to its frame header, behind application segments
// whose payloads hold bytes that look like markers, and fill bytes.
std::string JpegWithAppSegments() {
    // The Exif payload contains FF C0 00 11 08 00 01 00 01, which reads as a frame header of 1 x
    // 1. A reader that searches for markers instead of stepping over segments by their length
    // would report that size and not 400 x 300.
    return Bytes({0xFF, 0xD8}) + Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
           Segment(0xE1, "Exif" + Bytes({0, 0, 0xFF, 0xC0, 0, 0x11, 8, 0, 1, 0, 1})) +
           Segment(0xFE, "made here") + Segment(0xDB, std::string(65, '\1')) + Bytes({0xFF, 0xFF}) +
           FrameHeader(0xC2, 400, 300) + Segment(0xDA, "scan");
}

// The sides differ, 37 by 23, so a reader that swaps width and height is caught. Adding the colour
// turns the pixels into floats, hence the cast back to bytes before encoding.
std::string Encoded(const char* suffix) {
    const vips::VImage picture =
        (vips::VImage::black(37, 23, vips::VImage::option()->set("bands", 3)) +
         std::vector<double>{200, 120, 40})
            .cast(VIPS_FORMAT_UCHAR);
    void* data = nullptr;
    std::size_t size = 0;
    picture.write_to_buffer(suffix, &data, &size);
    std::string bytes(static_cast<const char*>(data), size);
    // libvips hands over the buffer to the caller, to be released with g_free once its bytes are
    // copied.
    g_free(data);
    return bytes;
}

// An empty Expected means that the reader must give no header at all.
struct TCase {
    std::string Name;
    std::string Bytes;
    std::optional<TPictureHeader> Expected;
};

std::vector<TCase> Cases() {
    qmtest::StartVips();
    // The second frame starts at 5,7 and measures 300 x 200, so the claim is 305 x 207 although
    // the screen is only 10 x 10. The extension blocks around the first frame have to be stepped
    // over to reach it.
    const std::string gif =
        GifOf(10, 10,
              Bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0}) + GifFrame(0, 0, 10, 10) +
                  Bytes({0x21, 0xFE, 3, 'a', 'b', 'c', 0}) + GifFrame(5, 7, 300, 200));
    std::string badSignature = PngClaiming(20, 10);
    badSignature[1] = 'Q';
    std::string badCrc = PngClaiming(20, 10);
    // Offset 29 is the first checksum byte of IHDR: 8 for the signature, 4 for the length, 4 for
    // the type and 13 for the data.
    badCrc[29] = static_cast<char>(badCrc[29] ^ 1);
    std::string noise(2048, '\0');
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    const std::string soi = Bytes({0xFF, 0xD8});

    // Claims are reported however unlikely they are, as long as the header itself is well formed.
    // A GIF lacking only its trailer still has a header, but cutting ten bytes removes the second
    // frame's data as well, and then there is none.
    std::vector<TCase> cases = {
        {"encoded JPEG", Encoded(".jpg"), TPictureHeader{TPictureKind::Jpeg, 37, 23}},
        {"encoded PNG", Encoded(".png"), TPictureHeader{TPictureKind::Png, 37, 23}},
        {"encoded GIF", Encoded(".gif"), TPictureHeader{TPictureKind::Gif, 37, 23}},
        {"JPEG with APP segments before SOF2", JpegWithAppSegments(),
         TPictureHeader{TPictureKind::Jpeg, 400, 300}},
        {"lossless JPEG", soi + FrameHeader(0xC3, 5, 6), TPictureHeader{TPictureKind::Jpeg, 5, 6}},
        {"arithmetic JPEG", soi + FrameHeader(0xC9, 7, 8),
         TPictureHeader{TPictureKind::Jpeg, 7, 8}},
        {"second GIF frame beyond the screen", gif, TPictureHeader{TPictureKind::Gif, 305, 207}},
        {"GIF frame claiming 65535 squared", GifOf(65535, 65535, GifFrame(0, 0, 65535, 65535)),
         TPictureHeader{TPictureKind::Gif, 65535, 65535}},
        {"GIF without trailer", gif.substr(0, gif.size() - 1),
         TPictureHeader{TPictureKind::Gif, 305, 207}},
        {"PNG claiming 60000 squared", PngClaiming(60000, 60000),
         TPictureHeader{TPictureKind::Png, 60000, 60000}},

        {"empty", "", std::nullopt},
        {"garbage", "just some text, no picture", std::nullopt},
        {"noise", noise, std::nullopt},
        {"PNG with a bad signature", badSignature, std::nullopt},
        {"PNG with a bad IHDR checksum", badCrc, std::nullopt},
        {"PNG of no width", PngClaiming(0, 10), std::nullopt},
        {"PNG wider than a signed 32-bit side", PngClaiming(0x80000000u, 1), std::nullopt},
        {"JPEG scan before its frame", soi + Segment(0xDA, "scan") + FrameHeader(0xC0, 5, 6),
         std::nullopt},
        {"JPEG ends before its frame", soi + Segment(0xE0, "x") + Bytes({0xFF, 0xD9}),
         std::nullopt},
        {"JPEG segment longer than the file", soi + Bytes({0xFF, 0xE0, 0xFF, 0xF0, 1, 2}),
         std::nullopt},
        {"JPEG frame of height 0", soi + FrameHeader(0xC0, 5, 0), std::nullopt},
        {"JPEG DHT is no frame", soi + Segment(0xC4, std::string(20, '\0')), std::nullopt},
        {"GIF without frames", GifOf(10, 10, ""), std::nullopt},
        {"GIF with an unknown block", GifOf(10, 10, "\x44" + GifFrame(0, 0, 10, 10)), std::nullopt},
        {"GIF cut inside its second frame", gif.substr(0, gif.size() - 10), std::nullopt},
    };
    // Every cut before the end of a header leaves no header.
    for (const auto& whole : {JpegWithAppSegments(), PngClaiming(20, 10)}) {
        // The JPEG's last segment is the 8-byte scan, so all its cuts fall before the frame header
        // is complete. For the PNG, 33 is the signature's 8 bytes plus the 25 of the whole IHDR
        // chunk.
        const std::size_t end = whole.starts_with(soi) ? whole.size() - 8 : 33;
        for (std::size_t cut = 0; cut < end; ++cut)
            cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut), std::nullopt});
    }
    return cases;
}

void ExpectHeader(const std::optional<TPictureHeader>& got,
                  const std::optional<TPictureHeader>& expected) {
    // A failed ASSERT leaves only this function, so the caller goes on with its next case. Past
    // this line both sides hold a header or neither does.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got)
        return;
    EXPECT_EQ(got->Kind, expected->Kind);
    EXPECT_EQ(got->Width, expected->Width);
    EXPECT_EQ(got->Height, expected->Height);
}

TEST(PictureHeader, KindAndClaimedSizeFromBytesAndFiles) {
    TScratchDir scratch;
    int n = 0;
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        ExpectHeader(ReadPictureHeader(c.Bytes), c.Expected);
        // The name says nothing: the kind comes from the bytes.
        const fs::path file = scratch.Path() / ("picture" + std::to_string(n++) + ".jpg");
        WriteFile(file, c.Bytes);
        ExpectHeader(ReadPictureHeaderFile(file.string()), c.Expected);
    }
}

// Offset plus size gives 65535 + 65535 = 131070 on each side, more than 16 bits hold. The product
// is 17179344900, which would wrap in 32 bits.
TEST(PictureHeader, ClaimIsTheLargestExtentAndFitsSixtyFourBits) {
    const auto header = ReadPictureHeader(GifOf(65535, 1, GifFrame(65535, 65535, 65535, 65535)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Width, 131070);
    EXPECT_EQ(header->Height, 131070);
    EXPECT_EQ(header->Pixels(), 131070ull * 131070ull);
}

TEST(PictureHeader, OnlyRegularFilesAreRead) {
    TScratchDir scratch;
    const fs::path fifo = scratch.Path() / "pipe.png";
    // Asserted because without the pipe the path would simply be missing, and the next check would
    // pass without testing a pipe.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe would block the reader forever; that the call returns is the proof.
    EXPECT_FALSE(ReadPictureHeaderFile(fifo.string()));
    EXPECT_FALSE(ReadPictureHeaderFile(scratch.Path().string()));
    EXPECT_FALSE(ReadPictureHeaderFile(scratch.File("missing.png")));
}

} // namespace

TEST(PictureHeader, DamageIsFoundByWalkingToTheEndMarker) {
    qmtest::StartVips();
    const std::string jpeg = Encoded(".jpg"), png = Encoded(".png"), gif = Encoded(".gif");
    std::string flipped = png;
    // One bit changes while the length and the end of the file stay as they were, so looking for
    // the end marker alone would not reveal it.
    flipped[png.size() / 2] = static_cast<char>(flipped[png.size() / 2] ^ 0x20);
    struct TDamageCase {
        const char* Name;
        std::string Bytes;
        bool Whole;
    };
    // What follows a JPEG's end marker is ignored, and a GIF may lack its one-byte trailer, but a
    // JPEG may not lack its two-byte end marker. The PNG without picture data reuses the real
    // signature and the 13 IHDR bytes at offset 16, so its chunks are valid and only IDAT is
    // absent.
    const TDamageCase cases[] = {
        {"whole JPEG", jpeg, true},
        {"whole PNG", png, true},
        {"whole GIF", gif, true},
        {"JPEG with bytes after its end", jpeg + "trailing", true},
        {"GIF without its trailer", gif.substr(0, gif.size() - 1), true},
        {"JPEG cut in its scan", jpeg.substr(0, jpeg.size() * 2 / 3), false},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), false},
        {"JPEG header with no scan", JpegWithAppSegments().substr(0, 42) + Bytes({0xFF, 0xD9}),
         false},
        {"PNG cut short", png.substr(0, png.size() - 5), false},
        {"PNG with a changed byte", flipped, false},
        {"PNG without picture data", PngChunk("IHDR", png.substr(16, 13)).insert(0, png, 0, 8) +
                                         PngChunk("IEND", ""),
         false},
        {"GIF cut in its frame", gif.substr(0, gif.size() - 6), false},
        {"not a picture", "hello", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PictureDamage(c.Bytes).empty(), c.Whole) << c.Name << ": " << PictureDamage(c.Bytes);
    }
    qmtest::TScratchDir scratch;
    WriteFile(scratch.Path() / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    EXPECT_FALSE(PictureFileDamage(scratch.File("cut.jpg")).empty());
    // A file that is not there must yield a message too, since an empty result means a whole
    // picture.
    EXPECT_FALSE(PictureFileDamage(scratch.File("missing.jpg")).empty());
}
