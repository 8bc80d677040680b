#pragma once
// The kind and pixel size a picture claims, read from its header alone, so
// that a picture can be judged before anything decodes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

enum class TPictureKind { Jpeg, Png, Gif };

struct TPictureHeader {
    TPictureKind Kind = TPictureKind::Jpeg;
    // Both at least 1 and at most INT32_MAX.
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    std::uint64_t Pixels() const {
        return static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(Height);
    }
};

// The kind by the first bytes (JPEG, PNG, GIF signatures) and the size the
// header claims: PNG by its IHDR chunk, JPEG by its first frame header, GIF
// by the largest extent of its logical screen and of every frame. Empty for
// anything malformed, cut short or of another kind.
std::optional<TPictureHeader> ReadPictureHeader(std::string_view bytes);

// The same for a file. PNG and JPEG files are read only as far as their
// header; a GIF is walked block by block without holding more than a block.
std::optional<TPictureHeader> ReadPictureHeaderFile(const std::string& path);

// Why a picture's bytes are not whole, or empty when they are: walked from
// the signature to the end marker (JPEG EOI, PNG IEND with every chunk's
// checksum, GIF trailer), with picture data on the way. A reader may refuse
// a picture cut short or damaged, however sound its header.
std::string PictureDamage(std::string_view bytes);
// The same for a file; a file that can not be read is damaged too.
std::string PictureFileDamage(const std::string& path);

// ".jpg", ".png" or ".gif".
std::string_view PictureExtension(TPictureKind kind);
// "JPEG", "PNG" or "GIF".
std::string_view PictureKindName(TPictureKind kind);

} // namespace qm
