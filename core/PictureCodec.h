#pragma once
// The one way into a picture's pixels. Its implementation lives in a module
// of its own, loaded only once a picture must really be decoded, so that a
// book of text never pays for starting the image library and the many
// libraries behind it.

#include "app/PictureHeader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Which step of a picture went wrong; the log names each in its own words.
enum class TCodecStep { None, Load, Prepare, Scale, Encode };

struct TCodecAnswer {
    TCodecStep Failed = TCodecStep::None;
    // The library's own words, possibly over several lines; may be empty.
    std::string Error;
    // The size the decoder reads (Measure).
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // The scaled picture, encoded in its own format (Scale).
    std::string Bytes;
    // What the library said about the picture meanwhile, each thing once.
    std::vector<std::string> Warnings;
};

// A picture on disk, or its bytes held in memory (Bytes not empty), which
// must outlive the call; Path then only names it.
struct TPictureSource {
    std::string Path;
    std::string_view Bytes;
};

struct TScaleRequest {
    TPictureSource Source;
    TPictureKind Kind = TPictureKind::Jpeg;
    // Exactly the size of the result.
    std::int32_t Width = 1;
    std::int32_t Height = 1;
    // Quick nearest-neighbour scaling, for a last attempt.
    bool Plain = false;
};

// Safe from any thread.
class TPictureCodec {
public:
    // Reads the picture's header the way the decoder does.
    virtual TCodecAnswer Measure(const TPictureSource& source, TPictureKind kind) = 0;
    // Decodes, scales to the size asked for and encodes: JPEG at quality 90,
    // PNG at compression 6, GIF in its source's palette.
    virtual TCodecAnswer Scale(const TScaleRequest& request) = 0;

protected:
    // The module owns its codec for the life of the process.
    ~TPictureCodec() = default;
};

// What the library says outside any picture goes to `note`.
using TPictureCodecFactory = TPictureCodec* (*)(void (*note)(const char* text));

// The module's file name and the one symbol it exports, a TPictureCodecFactory.
inline constexpr const char* PictureModuleName = "libquillmint_pictures.so";
inline constexpr const char* PictureCodecFactoryName = "quillmint_picture_codec";

} // namespace qm
