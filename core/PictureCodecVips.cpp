// The picture codec on libvips, built as a module of its own: the programs
// load it only when a picture must be decoded.

#include "core/PictureCodec.h"

#include <vips/vips8>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qm::TCodecAnswer;
using qm::TCodecStep;
using qm::TPictureKind;

constexpr auto VipsLevels =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

// What libvips says about one picture, each thing once.
struct TListener {
    std::mutex Mutex;
    std::set<std::string> Said;
    std::vector<std::string> Warnings;
};

// The pictures being worked on now, each with the thread working on it
// (libvips' own worker threads have none). Several books may scale pictures
// at once, so one handler for the whole process routes each warning, instead
// of handlers coming and going, which GLib may still call after their
// removal. Looked up by thread rather than kept in thread-local storage: the
// leak checker of the sanitizer builds can crash on a loaded module's own.
struct TActive {
    std::thread::id Thread;
    TListener* Listener = nullptr;
};
std::mutex ActiveMutex;
std::vector<TActive> Active;

// Whose warning it is: the picture of the warning thread, else the only
// picture being worked on. Called with ActiveMutex held.
TListener* OwnerOfWarning() {
    const std::thread::id self = std::this_thread::get_id();
    for (const TActive& active : Active)
        if (active.Thread == self)
            return active.Listener;
    return Active.size() == 1 ? Active.front().Listener : nullptr;
}

// libvips warns through GLib, which would print onto the terminal; the
// program's log is where the user looks for what happened to a picture.
void ForwardVipsMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer note) {
    std::string text = message != nullptr ? message : "";
    {
        std::lock_guard activeLock(ActiveMutex);
        if (TListener* listener = OwnerOfWarning()) {
            std::lock_guard lock(listener->Mutex);
            if (listener->Said.insert(text).second)
                listener->Warnings.push_back(std::move(text));
            return;
        }
    }
    reinterpret_cast<void (*)(const char*)>(note)(text.c_str());
}

// While it lives, libvips' warnings about one picture are kept.
class TWarningsAbout {
public:
    TWarningsAbout() {
        std::lock_guard lock(ActiveMutex);
        Active.push_back({std::this_thread::get_id(), &Listener});
    }
    ~TWarningsAbout() {
        std::lock_guard lock(ActiveMutex);
        std::erase_if(Active,
                      [this](const TActive& active) { return active.Listener == &Listener; });
    }
    TWarningsAbout(const TWarningsAbout&) = delete;
    TWarningsAbout& operator=(const TWarningsAbout&) = delete;

    std::vector<std::string> Take() {
        std::lock_guard lock(Listener.Mutex);
        return std::move(Listener.Warnings);
    }

private:
    TListener Listener;
};

// libvips keeps its messages in a buffer that nothing else empties, so it is
// cleared here or later answers would repeat earlier failures.
void Fail(TCodecAnswer& answer, TCodecStep step, const std::exception& e) {
    answer.Failed = step;
    answer.Error = e.what();
    answer.Bytes.clear();
    vips_error_clear();
}

struct TBlobRelease {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using TBlob = std::unique_ptr<VipsBlob, TBlobRelease>;

// Held bytes are read where they are; the image keeps its own reference to
// the blob, and the caller keeps the bytes until the image is done with.
vips::VImage LoadImage(const qm::TPictureSource& source, TPictureKind kind, int jpegShrink = 1) {
    // A cut-off file fails like a broken one instead of leaving a grey band.
    vips::VOption* options = vips::VImage::option()
                                 ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                 ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (kind == TPictureKind::Jpeg && jpegShrink > 1)
        options->set("shrink", jpegShrink);
    if (!source.Bytes.empty()) {
        const TBlob blob(vips_blob_new(nullptr, source.Bytes.data(), source.Bytes.size()));
        switch (kind) {
        case TPictureKind::Png:
            return vips::VImage::pngload_buffer(blob.get(), options);
        case TPictureKind::Gif:
            return vips::VImage::gifload_buffer(blob.get(), options);
        case TPictureKind::Jpeg:
            break;
        }
        return vips::VImage::jpegload_buffer(blob.get(), options);
    }
    const char* path = source.Path.c_str();
    switch (kind) {
    case TPictureKind::Png:
        return vips::VImage::pngload(path, options);
    case TPictureKind::Gif:
        return vips::VImage::gifload(path, options);
    case TPictureKind::Jpeg:
        break;
    }
    return vips::VImage::jpegload(path, options);
}

// The largest JPEG shrink-on-load factor that still leaves at least twice the
// target, so the resampling kernel has enough pixels to work from.
int JpegShrinkFor(int w, int h, std::int32_t targetW, std::int32_t targetH) {
    int shrink = 1;
    while (shrink < 8 && w / (shrink * 2) >= 2 * targetW && h / (shrink * 2) >= 2 * targetH)
        shrink *= 2;
    return shrink;
}

// Scales to exactly targetW x targetH and computes the pixels, so that a
// picture whose data is broken fails here rather than while being encoded.
vips::VImage ScaleImage(const vips::VImage& source, std::int32_t targetW, std::int32_t targetH,
                        bool plain) {
    const double hscale = static_cast<double>(targetW) / source.width();
    const double vscale = static_cast<double>(targetH) / source.height();
    // Without premultiplied alpha, the colour of transparent pixels bleeds
    // into the edges of what is visible.
    const bool alpha = !plain && source.has_alpha();
    const VipsBandFormat bandFormat = source.format();
    vips::VImage work = alpha ? source.premultiply() : source;
    vips::VImage scaled = work.resize(
        hscale, vips::VImage::option()
                    ->set("vscale", vscale)
                    ->set("kernel", plain ? VIPS_KERNEL_NEAREST : VIPS_KERNEL_LANCZOS3));
    if (alpha)
        scaled = scaled.unpremultiply().cast(bandFormat);
    // The scaler rounds its output size; one pixel either way is cut or repeated.
    if (scaled.width() > targetW || scaled.height() > targetH)
        scaled = scaled.extract_area(0, 0, std::min(scaled.width(), targetW),
                                     std::min(scaled.height(), targetH));
    if (scaled.width() < targetW || scaled.height() < targetH)
        scaled = scaled.embed(0, 0, targetW, targetH,
                              vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return scaled.copy_memory();
}

std::string EncodeImage(const vips::VImage& image, TPictureKind kind) {
    TBlob blob;
    switch (kind) {
    case TPictureKind::Png:
        // zlib's own default: levels 8 and 9 gain a few per cent and on some
        // pictures take ten times as long, more than the rest of the book.
        blob.reset(image.pngsave_buffer(vips::VImage::option()->set("compression", 6)));
        break;
    case TPictureKind::Gif:
        // The source's own palette, when it had one, fits a scaled copy of it;
        // finding a new one costs most of the saving time and gives larger files.
        // Without dithering, and with the least search, the flat colours of
        // drawings stay flat: a fifth faster and a few per cent smaller.
        blob.reset(image.gifsave_buffer(
            vips::VImage::option()->set("reuse", true)->set("dither", 0.0)->set("effort", 1)));
        break;
    case TPictureKind::Jpeg:
        blob.reset(image.jpegsave_buffer(vips::VImage::option()->set("Q", 90)));
        break;
    }
    std::size_t size = 0;
    const void* data = vips_blob_get(blob.get(), &size);
    return std::string(static_cast<const char*>(data), size);
}

class TVipsCodec final : public qm::TPictureCodec {
public:
    TCodecAnswer Measure(const qm::TPictureSource& source, TPictureKind kind) override {
        TCodecAnswer answer;
        TWarningsAbout warnings;
        try {
            // Only the header is read here.
            const vips::VImage image = LoadImage(source, kind);
            answer.Width = image.width();
            answer.Height = image.height();
        } catch (const std::exception& e) {
            Fail(answer, TCodecStep::Load, e);
        }
        answer.Warnings = warnings.Take();
        return answer;
    }

    TCodecAnswer Scale(const qm::TScaleRequest& request) override {
        TCodecAnswer answer;
        TWarningsAbout warnings;
        vips::VImage source;
        try {
            source = LoadImage(request.Source, request.Kind);
            if (!request.Plain && request.Kind == TPictureKind::Jpeg) {
                const int shrink =
                    JpegShrinkFor(source.width(), source.height(), request.Width, request.Height);
                if (shrink > 1)
                    source = LoadImage(request.Source, request.Kind, shrink);
            }
        } catch (const std::exception& e) {
            Fail(answer, TCodecStep::Prepare, e);
        }
        vips::VImage scaled;
        if (answer.Failed == TCodecStep::None) {
            try {
                scaled = ScaleImage(source, request.Width, request.Height, request.Plain);
            } catch (const std::exception& e) {
                Fail(answer, TCodecStep::Scale, e);
            }
        }
        if (answer.Failed == TCodecStep::None) {
            try {
                answer.Bytes = EncodeImage(scaled, request.Kind);
            } catch (const std::exception& e) {
                Fail(answer, TCodecStep::Encode, e);
            }
        }
        answer.Warnings = warnings.Take();
        return answer;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) qm::TPictureCodec*
quillmint_picture_codec(void (*note)(const char* text)) {
    // Started once per process, whoever asks; the codec lives as long.
    static const bool Started = [note] {
        // Before the start-up, which may warn already.
        g_log_set_handler("VIPS", VipsLevels, ForwardVipsMessage, reinterpret_cast<gpointer>(note));
        if (VIPS_INIT("quillmint") != 0)
            return false;
        // Nothing is cached: a picture that changed on disk is read afresh.
        vips_cache_set_max(0);
        return true;
    }();
    static TVipsCodec Codec;
    return Started ? &Codec : nullptr;
}
