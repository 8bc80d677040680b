/*
 * Reads the kind and pixel size a picture claims from its leading bytes, and separately walks a
 * whole picture to find why it is broken. ReadHeader matches the signature and passes the source,
 * standing just after it, to the parser for that kind; parsers pull bytes through TByteSource, so
 * memory and files share one code path. PictureDamage needs a valid header first, because the
 * damage walkers start behind the signature without checking it again. Parsers give up at the
 * first failed read; walkers return a short reason, or an empty string for a whole picture.
 */
#include "app/PictureHeader.h"

#include "app/CommonProc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace qm {

namespace {

// Sides end up in int32 fields, so a larger one is refused before the cast: a PNG width of
// 0x80000000 would turn negative.
constexpr std::uint32_t MaxSide = std::numeric_limits<std::int32_t>::max();

// Every parser below reads through this, so that a file is never loaded
// whole; each read either delivers all it was asked for or fails.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // After a false the source must be dropped, as the parsers do: a failed file read may have
    // moved the stream while the counted position stayed behind.
    virtual bool Read(std::uint8_t* out, std::size_t count) = 0;
    virtual bool Skip(std::uint64_t count) = 0;
    // Lets ReadGif tell a stop between two blocks from a read that fails inside one.
    virtual bool AtEnd() const = 0;

    bool Byte(std::uint8_t& value) { return Read(&value, 1); }
    bool BigEndian16(std::uint32_t& value) {
        std::array<std::uint8_t, 2> b{};
        if (!Read(b.data(), b.size()))
            return false;
        // The bytes 01 2C give 300; LittleEndian16 gets the same 300 from 2C 01.
        value = static_cast<std::uint32_t>(b[0]) << 8 | b[1];
        return true;
    }
    bool LittleEndian16(std::uint32_t& value) {
        std::array<std::uint8_t, 2> b{};
        if (!Read(b.data(), b.size()))
            return false;
        value = static_cast<std::uint32_t>(b[1]) << 8 | b[0];
        return true;
    }
};

// Borrows the bytes without copying, so they must outlive the source. Pos never passes the size,
// which the bounds checks rely on.
class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::string_view bytes) : Bytes(bytes) {}
    bool Read(std::uint8_t* out, std::size_t count) override {
        // Written as a subtraction because Pos + count could wrap for a huge count, while size -
        // Pos can not go below zero.
        if (count > Bytes.size() - Pos)
            return false;
        std::memcpy(out, Bytes.data() + Pos, count);
        Pos += count;
        return true;
    }
    bool Skip(std::uint64_t count) override {
        if (count > Bytes.size() - Pos)
            return false;
        Pos += static_cast<std::size_t>(count);
        return true;
    }
    bool AtEnd() const override { return Pos == Bytes.size(); }

private:
    std::string_view Bytes;
    std::size_t Pos = 0;
};

struct TFileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileClose>;

class TFileSource final : public TByteSource {
public:
    // Only a regular file is read: a pipe or device named like a picture
    // would block or never end.
    explicit TFileSource(const std::string& path) {
        // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer, O_NOCTTY keeps
        // a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return;
        struct stat info {};
        // Asked of the open descriptor and not of the path, so the file checked is the file read
        // even if the path is replaced in between.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
            ::close(fd);
            return;
        }
        // From here the stream owns the descriptor and fclose closes it; only when fdopen fails
        // must it be closed by hand.
        File.reset(::fdopen(fd, "rb"));
        if (!File) {
            ::close(fd);
            return;
        }
        // Fixed at opening: bytes appended later are not read, and AtEnd compares with this size.
        Size = static_cast<std::uint64_t>(info.st_size);
    }
    bool Open() const { return File != nullptr; }
    bool Read(std::uint8_t* out, std::size_t count) override {
        if (!File || count > Size - Pos || std::fread(out, 1, count, File.get()) != count)
            return false;
        Pos += count;
        return true;
    }
    bool Skip(std::uint64_t count) override {
        // Seeking past the end of a file succeeds, so the comparison with Size is what notices a
        // file cut short. It also keeps count within off_t, the type Size came from.
        if (!File || count > Size - Pos ||
            ::fseeko(File.get(), static_cast<off_t>(count), SEEK_CUR) != 0)
            return false;
        Pos += count;
        return true;
    }
    bool AtEnd() const override { return Pos == Size; }

private:
    TFile File;
    std::uint64_t Size = 0;
    std::uint64_t Pos = 0;
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The checksum PNG chunks carry; decoders reject an IHDR whose sum is wrong.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives all ones when it is set and zero otherwise, so
        // the polynomial is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG allows only certain bit depths for each colour type: palette pictures (3) stop at 8 bits,
// and the types with several samples per pixel (2, 4, 6) start at 8.
bool ValidPngDepth(std::uint8_t colourType, std::uint8_t depth) {
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// After the signature: the IHDR chunk, which must come first.
std::optional<TPictureHeader> ReadPng(TByteSource& source) {
    std::array<std::uint8_t, 25> chunk{}; // length, type, 13 data bytes, checksum
    if (!source.Read(chunk.data(), chunk.size()))
        return std::nullopt;
    // The length field counts the data alone, hence 13, while the checksum covers type and data, 4
    // + 13 = 17 bytes from offset 4, and is stored at offset 21.
    if (BigEndian32(chunk.data()) != 13 || std::memcmp(chunk.data() + 4, "IHDR", 4) != 0 ||
        Crc32(chunk.data() + 4, 17) != BigEndian32(chunk.data() + 21))
        return std::nullopt;
    const std::uint8_t* data = chunk.data() + 8;
    const std::uint32_t width = BigEndian32(data);
    const std::uint32_t height = BigEndian32(data + 4);
    // Behind the two sides lie depth, colour type, compression, filter and interlace. The standard
    // defines only 0 for compression and filter, and 0 or 1 for interlace.
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide ||
        !ValidPngDepth(data[9], data[8]) || data[10] != 0 || data[11] != 0 || data[12] > 1)
        return std::nullopt;
    return TPictureHeader{TPictureKind::Png, static_cast<std::int32_t>(width),
                          static_cast<std::int32_t>(height)};
}

// Start-of-frame markers of every coding process; C4, C8 and CC share the
// range but are tables and a reserved code.
bool IsFrameMarker(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// After SOI: segments are skipped by their lengths up to the first frame
// header. A scan or the end of the image before it means there is none.
std::optional<TPictureHeader> ReadJpeg(TByteSource& source) {
    for (;;) {
        std::uint8_t byte = 0;
        // Decoders pass over stray bytes between segments, so they are
        // passed over here too.
        do {
            if (!source.Byte(byte))
                return std::nullopt;
        } while (byte != 0xFF);
        // Starting at 0xFF makes the loop read at least once; any number of 0xFF bytes may stand
        // before the marker code.
        std::uint8_t marker = 0xFF;
        while (marker == 0xFF) // fill bytes
            if (!source.Byte(marker))
                return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a segment
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        std::uint32_t length = 0;
        // A segment's length includes its own two bytes, so less than 2 is malformed and would
        // make length - 2 below wrap to a huge skip. A length of 16 leaves 14 bytes to skip.
        if (!source.BigEndian16(length) || length < 2)
            return std::nullopt;
        if (!IsFrameMarker(marker)) {
            if (!source.Skip(length - 2))
                return std::nullopt;
            continue;
        }
        // Height stands before width here, unlike in PNG and GIF. Length, precision, both sides
        // and the count take 8 bytes, then come 3 per component: three components need a length of
        // exactly 17, with 9 bytes still to skip.
        std::uint8_t precision = 0, components = 0;
        std::uint32_t height = 0, width = 0;
        if (!source.Byte(precision) || !source.BigEndian16(height) || !source.BigEndian16(width) ||
            !source.Byte(components))
            return std::nullopt;
        // A height of 0 defers to a later DNL marker, which decoders refuse.
        if (width == 0 || height == 0 || components == 0 || length != 8u + 3u * components ||
            !source.Skip(3u * components)) // a frame header cut short is no header
            return std::nullopt;
        return TPictureHeader{TPictureKind::Jpeg, static_cast<std::int32_t>(width),
                              static_cast<std::int32_t>(height)};
    }
}

// GIF data is a chain of blocks, each led by its size in one byte; a size of 0 ends the chain.
bool SkipGifSubBlocks(TByteSource& source) {
    for (;;) {
        std::uint8_t size = 0;
        if (!source.Byte(size))
            return false;
        if (size == 0)
            return true;
        if (!source.Skip(size))
            return false;
    }
}

bool SkipGifColourTable(TByteSource& source, std::uint8_t flags) {
    // The top bit says whether a table follows, the low three bits its size: a value of 7 means
    // 256 colours, 3 << 8 = 768 bytes.
    return (flags & 0x80) == 0 || source.Skip(3u << ((flags & 0x07) + 1));
}

// After the signature. A decoder draws every frame onto a canvas that holds
// the screen and each frame at its offset, so the claim is the largest of them.
std::optional<TPictureHeader> ReadGif(TByteSource& source) {
    std::uint32_t width = 0, height = 0;
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 2> rest{}; // background colour, aspect ratio
    if (!source.LittleEndian16(width) || !source.LittleEndian16(height) || !source.Byte(flags) ||
        !source.Read(rest.data(), rest.size()) || !SkipGifColourTable(source, flags))
        return std::nullopt;
    bool anyFrame = false;
    for (;;) {
        // Many writers stop without the trailer after a whole frame.
        if (anyFrame && source.AtEnd())
            break;
        std::uint8_t introducer = 0;
        if (!source.Byte(introducer))
            return std::nullopt;
        if (introducer == 0x3B)
            break;
        if (introducer == 0x21) {
            std::uint8_t label = 0;
            if (!source.Byte(label) || !SkipGifSubBlocks(source))
                return std::nullopt;
            continue;
        }
        if (introducer != 0x2C)
            return std::nullopt;
        std::uint32_t left = 0, top = 0, frameWidth = 0, frameHeight = 0;
        std::uint8_t frameFlags = 0, codeSize = 0;
        // The table and the code size byte must be passed in this order to land on the first data
        // block. A frame whose blocks break off fails the whole picture.
        if (!source.LittleEndian16(left) || !source.LittleEndian16(top) ||
            !source.LittleEndian16(frameWidth) || !source.LittleEndian16(frameHeight) ||
            !source.Byte(frameFlags) || !SkipGifColourTable(source, frameFlags) ||
            !source.Byte(codeSize) || !SkipGifSubBlocks(source))
            return std::nullopt;
        // A screen 100 wide with a frame 20 wide at offset 90 claims 110. Both terms are 16-bit
        // values, so the sum stays at or below 131070 and fits int32.
        width = std::max(width, left + frameWidth);
        height = std::max(height, top + frameHeight);
        anyFrame = true;
    }
    if (!anyFrame || width == 0 || height == 0)
        return std::nullopt;
    return TPictureHeader{TPictureKind::Gif, static_cast<std::int32_t>(width),
                          static_cast<std::int32_t>(height)};
}

std::optional<TPictureHeader> ReadHeader(TByteSource& source) {
    std::array<std::uint8_t, 8> signature{};
    // Only two bytes at first, because the JPEG signature is no longer than that and ReadJpeg must
    // start right behind it. The other kinds read the rest of their signature before handing over.
    if (!source.Read(signature.data(), 2))
        return std::nullopt;
    if (signature[0] == 0xFF && signature[1] == 0xD8)
        return ReadJpeg(source);
    if (signature[0] == 0x89 && signature[1] == 'P') {
        if (!source.Read(signature.data() + 2, 6) ||
            std::memcmp(signature.data(), "\x89PNG\r\n\x1A\n", 8) != 0)
            return std::nullopt;
        return ReadPng(source);
    }
    if (signature[0] == 'G' && signature[1] == 'I') {
        if (!source.Read(signature.data() + 2, 4) ||
            (std::memcmp(signature.data(), "GIF87a", 6) != 0 &&
             std::memcmp(signature.data(), "GIF89a", 6) != 0))
            return std::nullopt;
        return ReadGif(source);
    }
    return std::nullopt;
}

} // namespace

std::optional<TPictureHeader> ReadPictureHeader(std::string_view bytes) {
    TMemorySource source(bytes);
    return ReadHeader(source);
}

std::optional<TPictureHeader> ReadPictureHeaderFile(const std::string& path) {
    TFileSource source(path);
    if (!source.Open())
        return std::nullopt;
    return ReadHeader(source);
}

// The view refers to a string literal and stays valid for the whole run. Jpeg leaves the switch
// for the final return, which also answers for a value outside the enumeration.
std::string_view PictureExtension(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::Png:
        return ".png";
    case TPictureKind::Gif:
        return ".gif";
    case TPictureKind::Jpeg:
        break;
    }
    return ".jpg";
}

std::string_view PictureKindName(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::Png:
        return "PNG";
    case TPictureKind::Gif:
        return "GIF";
    case TPictureKind::Jpeg:
        break;
    }
    return "JPEG";
}

namespace {

// Does not check bounds: callers make sure that at + count lies within the bytes. A count above 4
// would push the first bytes out of the result.
std::uint32_t BigEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

constexpr const char* CutShort = "cut short";
constexpr const char* NoPictureData = "no picture data";

// Stricter than ReadJpeg: each segment must begin with 0xFF exactly where the one before ended,
// and at least one scan must follow a frame header before the end marker. Bytes after that marker
// are not looked at.
std::string JpegDamage(std::string_view b) {
    std::size_t pos = 2;
    bool frame = false, scan = false;
    for (;;) {
        if (pos >= b.size())
            return CutShort;
        if (static_cast<unsigned char>(b[pos]) != 0xFF)
            return "broken marker";
        while (pos < b.size() && static_cast<unsigned char>(b[pos]) == 0xFF)
            ++pos;
        if (pos >= b.size())
            return CutShort;
        const auto marker = static_cast<unsigned char>(b[pos++]);
        if (marker == 0xD9)
            return scan ? std::string() : NoPictureData;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (pos + 2 > b.size())
            return CutShort;
        const std::uint32_t length = BigEndian(b, pos, 2);
        if (length < 2)
            return "broken marker";
        // Here pos still stands on the length field, which counts itself, so pos + length is the
        // end of the segment.
        if (pos + length > b.size())
            return CutShort;
        pos += length;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            frame = true;
        if (marker != 0xDA)
            continue;
        if (!frame)
            return NoPictureData;
        scan = true;
        // Entropy-coded data runs to the next marker that is neither a
        // stuffed byte nor a restart.
        for (;;) {
            const std::size_t ff = b.find('\xFF', pos);
            // A final 0xFF with nothing behind it can not be told from half a marker, so it counts
            // as cut short.
            if (ff == std::string_view::npos || ff + 1 >= b.size())
                return CutShort;
            const auto next = static_cast<unsigned char>(b[ff + 1]);
            // FF 00 is a data byte of 0xFF and FF D0 to FF D7 are restarts, so the search goes on
            // behind the pair. At FF D9 or another marker, pos is left on the 0xFF for the outer
            // loop, which also lets further scans follow.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos = ff + 2;
                continue;
            }
            pos = ff;
            break;
        }
    }
}

// Walks chunk by chunk, each 12 bytes (length, type, checksum) plus its data. An IHDR at 8 with 13
// data bytes has its checksum at 29, and the next chunk starts at 33. The compressed picture data
// is checked by checksum but not unpacked.
std::string PngDamage(std::string_view b) {
    std::size_t pos = 8;
    bool data = false;
    for (bool first = true;; first = false) {
        if (pos + 12 > b.size())
            return CutShort;
        const std::uint32_t length = BigEndian(b, pos, 4);
        // PNG limits a length to 31 bits. The limit also keeps length + 4 below from wrapping in
        // 32 bits, which would run the checksum over the wrong span.
        if (length > 0x7FFFFFFFu)
            return "broken chunk";
        // The check above ensures that pos + 12 fits, so this subtraction can not wrap. It must
        // come before the checksum, which reads the data.
        if (b.size() - pos - 12 < length)
            return CutShort;
        const std::string_view type = b.substr(pos + 4, 4);
        if (first && type != "IHDR")
            return "broken chunk";
        const auto* typeAndData = reinterpret_cast<const Bytef*>(b.data() + pos + 4);
        if (crc32(0L, typeAndData, length + 4) != BigEndian(b, pos + 8 + length, 4))
            return "damaged (a checksum does not match)";
        pos += 12 + length;
        if (type == "IEND")
            return data ? std::string() : NoPictureData;
        data = data || type == "IDAT";
    }
}

std::string GifDamage(std::string_view b) {
    if (b.size() < 13)
        return CutShort;
    const auto flags = static_cast<unsigned char>(b[10]);
    // Signature and screen descriptor take 13 bytes, with the flags at offset 10. A table reaching
    // past the end needs no check here, as the loop below compares pos first.
    std::size_t pos = 13 + ((flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0u);
    bool image = false;
    // May push pos beyond the end when the last block is cut; the next round sees that before
    // reading and returns false.
    auto skipBlocks = [&b, &pos]() {
        for (;;) {
            if (pos >= b.size())
                return false;
            const auto count = static_cast<unsigned char>(b[pos++]);
            if (count == 0)
                return true;
            pos += count;
        }
    };
    for (;;) {
        if (pos >= b.size())
            return image ? std::string() : CutShort; // some writers leave out the trailer
        const auto introducer = static_cast<unsigned char>(b[pos++]);
        if (introducer == 0x3B)
            return image ? std::string() : NoPictureData;
        if (introducer == 0x21) {
            ++pos; // the label
            if (!skipBlocks())
                return CutShort;
        } else if (introducer == 0x2C) {
            if (pos + 10 > b.size())
                return CutShort;
            const auto local = static_cast<unsigned char>(b[pos + 8]);
            // Nine bytes of frame descriptor, the optional local table and the code size byte; the
            // data blocks start right behind.
            pos += 9 + ((local & 0x80) != 0 ? 3u << ((local & 7) + 1) : 0u) + 1;
            if (!skipBlocks())
                return CutShort;
            image = true;
        } else {
            return "broken block";
        }
    }
}

} // namespace

std::string PictureDamage(std::string_view bytes) {
    // Must come first: it proves the signature the walkers step over and refuses sides of zero,
    // which they do not look at.
    const std::optional<TPictureHeader> header = ReadPictureHeader(bytes);
    if (!header)
        return "not a readable JPEG, PNG or GIF picture";
    switch (header->Kind) {
    case TPictureKind::Jpeg:
        return JpegDamage(bytes);
    case TPictureKind::Png:
        return PngDamage(bytes);
    case TPictureKind::Gif:
        return GifDamage(bytes);
    }
    return {};
}

std::string PictureFileDamage(const std::string& path) {
    // The walkers index into one contiguous view, so the bytes are gathered in a string here,
    // unlike in ReadPictureHeaderFile.
    std::string bytes;
    if (!ReadFileToString(path, bytes))
        return "can not be read";
    return PictureDamage(bytes);
}

} // namespace qm
