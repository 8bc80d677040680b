#include "core/UImages.h"

#include "app/CommonProc.h"
#include "jobs/LogLines.h"
#include "markup/CssUrls.h"

#include <vips/vips8>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The log texts of one picture format.
struct TFormatTexts {
    std::string (*LoadFailed)(const std::string& path);
    const char* BitmapFailed;
    const char* StretchFailed;
    const char* EncodeFailed;
    const char* SaveFailed;
};

const TFormatTexts& TextsFor(TImageFormat format) {
    static const TFormatTexts Jpeg = {
        [](const std::string&) { return std::string("error MyJpegImage.LoadFromFile : "); },
        "error MyBitmap.Assign : ",
        "error ResizeJpegImage.Stretch : ",
        "error NewJpegImage.Assign : ",
        "error Ji.SaveToFile : newName=",
    };
    static const TFormatTexts Png = {
        [](const std::string& path) {
            return "error ResizePNGImage.MyPNGImage.LoadFromFile(" + path + ") :";
        },
        "error MyBitmap.Assign : ",
        "error ResizePNGImage Stretch : ",
        "error NewPNGImage.Assign : ",
        "error Pi.SaveToFile : newName=",
    };
    static const TFormatTexts Gif = {
        [](const std::string& path) {
            return "error ResizeGifImage.MyGifImage.LoadFromFile(" + path + ") :";
        },
        "error MyBitmap.Assign : ",
        "error ResizeGifImage Stretch : ",
        "error NewGifImage.Assign : ",
        "error Gi.SaveToFile : newName=",
    };
    switch (format) {
    case TImageFormat::Png:
        return Png;
    case TImageFormat::Gif:
        return Gif;
    case TImageFormat::Jpeg:
        break;
    }
    return Jpeg;
}

// Text for one log line: every run of line breaks and other control
// characters becomes one space.
std::string OneLine(std::string_view text) {
    std::string line;
    bool pendingSpace = false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !line.empty())
            line += ' ';
        pendingSpace = false;
        line += c;
    }
    return line;
}

// libvips keeps its messages in a buffer that nothing else empties, so it is
// cleared here or later lines would repeat earlier failures.
std::string ErrorText(const std::exception& e, const char* fallback = "unknown error") {
    const std::string line = OneLine(e.what());
    vips_error_clear();
    // Some loaders only warn and then fail without a message.
    return line.empty() ? fallback : line;
}

constexpr auto VipsLevels =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

// What libvips says about one picture, each thing once however often it is tried.
struct TVipsListener {
    std::string What;
    std::mutex Mutex; // libvips may warn from its worker threads
    std::set<std::string> Said;
};

// libvips warns through GLib, which would print onto the terminal; the log is
// where the user looks for what happened to a picture.
void ForwardVipsMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    std::string text = OneLine(message != nullptr ? message : "");
    if (data == nullptr) {
        AddLogDetail("libvips : " + text);
        return;
    }
    auto& listener = *static_cast<TVipsListener*>(data);
    std::lock_guard lock(listener.Mutex);
    if (listener.Said.insert(text).second)
        AddLogDetail(listener.What + " : libvips : " + text);
}

// The handler for what libvips says outside any picture. GLib asks the newest
// handler first, so this one must come before any picture's.
void ListenToVips() {
    static const guint Handler = g_log_set_handler("VIPS", VipsLevels, ForwardVipsMessage, nullptr);
    (void)Handler;
}

// While it lives, libvips' warnings are logged under the name of one picture.
class TVipsWarningsAbout {
public:
    explicit TVipsWarningsAbout(std::string what) {
        ListenToVips();
        Listener.What = std::move(what);
        Handler = g_log_set_handler("VIPS", VipsLevels, ForwardVipsMessage, &Listener);
    }
    ~TVipsWarningsAbout() { g_log_remove_handler("VIPS", Handler); }
    TVipsWarningsAbout(const TVipsWarningsAbout&) = delete;
    TVipsWarningsAbout& operator=(const TVipsWarningsAbout&) = delete;

private:
    TVipsListener Listener;
    guint Handler = 0;
};

std::string_view WithoutTrailingSlash(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// Half-way cases go to the even neighbour whatever the floating-point
// environment says.
std::int32_t RoundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    double rounded = lower;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        rounded = lower + 1.0;
    return static_cast<std::int32_t>(rounded);
}

bool WithinLimits(std::int32_t w, std::int32_t h, const TImageOptions& options) {
    return (options.MaxImageWidth <= 0 || w <= options.MaxImageWidth) &&
           (options.MaxImageHeight <= 0 || h <= options.MaxImageHeight);
}

// True when the path, with every link that exists resolved, lies below the
// folder.
bool ResolvesInside(const std::string& path, std::string_view folder) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(WithoutTrailingSlash(folder)), ec);
    if (ec || base.empty())
        return false;
    const fs::path target = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        return false;
    const fs::path relative = target.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The working path carried into the book: what follows the working folder,
// appended to the content folder.
std::string BookPathOf(std::string_view workingPath, const TwoDirs& dirs) {
    const std::string_view from = WithoutTrailingSlash(dirs.FromDir);
    const std::string_view to = WithoutTrailingSlash(dirs.ToDir);
    if (from.empty() || to.empty())
        return {};
    const std::size_t pos = workingPath.find(from);
    if (pos == std::string_view::npos)
        return {};
    const std::string_view rest = workingPath.substr(pos + from.size());
    if (!rest.starts_with('/') || rest.size() < 2)
        return {};
    return std::string(to) + std::string(rest);
}

// The book path of a working file when both stay inside their folders;
// empty otherwise.
std::string SafeBookPath(const std::string& workingPath, const TwoDirs& dirs) {
    std::string bookPath = BookPathOf(workingPath, dirs);
    if (bookPath.empty() || !ResolvesInside(workingPath, dirs.FromDir) ||
        !ResolvesInside(bookPath, dirs.ToDir))
        return {};
    return bookPath;
}

bool MakeParentFolder(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

vips::VImage LoadImage(const std::string& path, TImageFormat format, int jpegShrink = 1) {
    // A cut-off file fails like a broken one instead of leaving a grey band.
    vips::VOption* options = vips::VImage::option()
                                 ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                 ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    switch (format) {
    case TImageFormat::Png:
        return vips::VImage::pngload(path.c_str(), options);
    case TImageFormat::Gif:
        return vips::VImage::gifload(path.c_str(), options);
    case TImageFormat::Jpeg:
        break;
    }
    if (jpegShrink > 1)
        options->set("shrink", jpegShrink);
    return vips::VImage::jpegload(path.c_str(), options);
}

// The largest JPEG shrink-on-load factor that still leaves at least twice the
// target, so the resampling kernel has enough pixels to work from.
int JpegShrinkFor(std::int32_t w, std::int32_t h, std::int32_t targetW, std::int32_t targetH) {
    int shrink = 1;
    while (shrink < 8 && w / (shrink * 2) >= 2 * targetW && h / (shrink * 2) >= 2 * targetH)
        shrink *= 2;
    return shrink;
}

// Scales to exactly targetW x targetH and computes the pixels, so that a
// picture whose data is broken fails here rather than while being written.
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

struct TBlobRelease {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using TBlob = std::unique_ptr<VipsBlob, TBlobRelease>;

TBlob EncodeImage(const vips::VImage& image, TImageFormat format) {
    switch (format) {
    case TImageFormat::Png:
        return TBlob(image.pngsave_buffer(vips::VImage::option()->set("compression", 8)));
    case TImageFormat::Gif:
        return TBlob(image.gifsave_buffer());
    case TImageFormat::Jpeg:
        break;
    }
    return TBlob(image.jpegsave_buffer(vips::VImage::option()->set("Q", 90)));
}

// Writes beside the target and renames, so a failed write never leaves half
// a picture in the book. Empty on success, else what failed and why.
std::string WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
    const std::string partial = path + ".part";
    const TResult written =
        WriteFileBytes(partial, std::string_view(static_cast<const char*>(data), size));
    std::error_code ec;
    if (written) {
        fs::rename(partial, path, ec);
        if (!ec)
            return {};
    }
    fs::remove(partial, ec);
    return written ? "can not rename " + partial : written.Error();
}

// The format a working picture's name promises; only these three are taken.
std::optional<TImageFormat> FormatByName(const std::string& path) {
    const std::string ext = LowerAscii(ExtractFileExt(path));
    if (ext == ".png")
        return TImageFormat::Png;
    if (ext == ".gif")
        return TImageFormat::Gif;
    if (ext == ".jpg" || ext == ".jpeg") // ".jpeg" is as common as ".jpg"
        return TImageFormat::Jpeg;
    return std::nullopt;
}

std::string Refusal(const std::optional<TPictureHeader>& header, TImageFormat format,
                    const TImageOptions& options) {
    std::string refusal = PictureRefusal(header, options.MaxPicturePixels);
    // The book names the picture's type by its extension, so the bytes must agree.
    if (refusal.empty() && header->Kind != format)
        refusal = "a " + std::string(PictureKindName(header->Kind)) + " picture named as " +
                  std::string(PictureKindName(format));
    return refusal;
}

} // namespace

void EnsureImageLibrary() {
    // The one process-wide start-up the library needs; thread-safe through the
    // static's initialisation.
    static const bool Started = [] {
        // Before the start-up, which may warn already.
        ListenToVips();
        if (VIPS_INIT("quillmint") != 0)
            return false;
        // Nothing is cached: a picture that changed on disk is read afresh.
        vips_cache_set_max(0);
        return true;
    }();
    if (!Started)
        throw vips::VError("the image library could not be started");
}

std::pair<std::int32_t, std::int32_t> FitImageSize(std::int32_t w, std::int32_t h,
                                                   std::int32_t maxW, std::int32_t maxH) {
    const bool wideOver = maxW > 0 && w > maxW;
    const bool highOver = maxH > 0 && h > maxH;
    const auto pinHeight = [&] {
        return std::pair{RoundHalfEven(static_cast<double>(maxH) / h * w), maxH};
    };
    const auto pinWidth = [&] {
        return std::pair{maxW, RoundHalfEven(static_cast<double>(maxW) / w * h)};
    };
    if (!wideOver && !highOver)
        return {w, h};
    if (!wideOver)
        return pinHeight();
    if (!highOver)
        return pinWidth();
    if (static_cast<double>(h) / maxH > static_cast<double>(w) / maxW)
        return pinHeight();
    return pinWidth();
}

std::string PictureRefusal(const std::optional<TPictureHeader>& header, std::int64_t maxPixels) {
    if (!header)
        return "not a readable JPEG, PNG or GIF picture";
    const std::int64_t limit = maxPixels > 0 ? maxPixels : DefaultMaxPicturePixels;
    if (header->Pixels() <= static_cast<std::uint64_t>(limit))
        return {};
    return std::to_string(header->Width) + " x " + std::to_string(header->Height) +
           " pixels is more than the limit of " + std::to_string(limit);
}

TResizedImage ProcessPageImage(const THTMLItem& tag, std::string_view page, const TwoDirs& dirs,
                               const TImageOptions& options, TPackage& package) {
    TResizedImage result;
    if (!tag.IsTag())
        return result;
    const auto params = tag.Params();
    const auto src = std::find_if(params.begin(), params.end(),
                                  [](const THTMLParam& p) { return LowerAscii(p.Name) == "src"; });
    if (src == params.end() || src->Value.empty())
        return result;
    const std::string link = StripQuoteSlash(ToSlashes(src->Value));
    if (LeavesFolder(link)) {
        AddLogLine("image " + OneLine(link) + " : skipped, outside the working folder");
        return result;
    }
    if (src->Value.front() == '.' || src->Value.front() == ':')
        return result;

    const std::string workingPath = std::string(WithoutTrailingSlash(dirs.FromDir)) + "/" + link;
    const std::optional<TImageFormat> format = FormatByName(workingPath);
    if (!format)
        return result;
    // A link inside the working folder may still lead elsewhere through a
    // symbolic link on either side.
    if (SafeBookPath(workingPath, dirs).empty()) {
        AddLogLine("image " + OneLine(link) + " : skipped, outside the working folder");
        return result;
    }
    std::error_code ec;
    if (!fs::is_regular_file(workingPath, ec))
        return result;

    // Judged before any attempt: decoding a picture that lies about its size
    // could exhaust the machine, and no second attempt would fare better.
    if (const std::string refusal = Refusal(ReadPictureHeaderFile(workingPath), *format, options);
        !refusal.empty()) {
        AddLogLine("image " + OneLine(link) + " in " + OneLine(page) + " : left out, " + refusal);
        result.Found = true;
        result.Refused = true;
        return result;
    }

    const TVipsWarningsAbout warnings("image " + OneLine(link) + " in " + OneLine(page));
    result = ResizeImageFile(workingPath, *format, dirs, options, package, false);
    if (result.Found && result.FileName.empty() && !result.Refused) {
        // The attempts are details: the page builder reports a picture that
        // stays out once, by its reference in the page.
        for (int attempt = 2; attempt <= 4 && result.FileName.empty(); ++attempt) {
            AddLogDetail("try again " + workingPath);
            result = ResizeImageFile(workingPath, *format, dirs, options, package, attempt == 4);
            if (!result.FileName.empty())
                AddLogDetail("Ok : " + result.FileName);
        }
    }
    if (result.FileName.empty()) {
        result.Width = 0;
        result.Height = 0;
        return result;
    }
    CopyImageIntoBook(workingPath, dirs, package);
    return result;
}

TNewStyle ProcessPageStyle(const THTMLItem& tag, std::string_view page, const TwoDirs& dirs,
                           const TImageOptions& options, TPackage& package) {
    if (!tag.IsTag())
        return std::nullopt;
    const auto params = tag.Params();
    const auto style = std::find_if(params.begin(), params.end(), [](const THTMLParam& p) {
        return SameTextAscii(p.Name, "style");
    });
    if (style == params.end() || LowerAscii(style->Value).find("url") == std::string::npos)
        return std::nullopt;
    const auto carry = [&](const std::string& url, TCssUrlUse use) -> std::optional<std::string> {
        const std::string link = ToSlashes(UrlDecode(url));
        std::string refusal;
        std::error_code ec;
        const std::string workingPath =
            std::string(WithoutTrailingSlash(dirs.FromDir)) + "/" + link;
        const std::optional<TImageFormat> format = FormatByName(link);
        if (use != TCssUrlUse::Value || link.empty() || link.front() == '/' ||
            link.find(':') != std::string::npos || LeavesFolder(link) || !format ||
            SafeBookPath(workingPath, dirs).empty())
            refusal = "not a picture of the book";
        else if (!fs::is_regular_file(workingPath, ec))
            refusal = "not found";
        else
            refusal = Refusal(ReadPictureHeaderFile(workingPath), *format, options);
        if (refusal.empty()) {
            CopyImageIntoBook(workingPath, dirs, package);
            if (fs::is_regular_file(SafeBookPath(workingPath, dirs), ec))
                return link;
            refusal = "could not be copied";
        }
        AddLogLine("picture " + OneLine(url) + " in " + OneLine(page) + " : left out, " + refusal);
        return std::nullopt;
    };
    return std::string(Trim(RewriteCssUrls(style->Value, carry)));
}

TResizedImage ResizeImageFile(const std::string& path, TImageFormat format, const TwoDirs& dirs,
                              const TImageOptions& options, TPackage& package, bool plain) {
    TResizedImage result;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return result;
    result.Found = true;
    const TFormatTexts& texts = TextsFor(format);

    const std::optional<TPictureHeader> header = ReadPictureHeaderFile(path);
    if (const std::string refusal = Refusal(header, format, options); !refusal.empty()) {
        AddLogLine(texts.LoadFailed(path) + refusal);
        result.Refused = true;
        return result;
    }
    result.Width = header->Width;
    result.Height = header->Height;
    if (!options.ResizeImages || WithinLimits(result.Width, result.Height, options)) {
        result.FileName = path;
        return result;
    }

    vips::VImage source;
    try {
        EnsureImageLibrary();
        // Only the header is read here.
        source = LoadImage(path, format);
        // The decoder may read the header otherwise than ReadPictureHeader;
        // its own size must keep to the limit as well.
        const TPictureHeader decoded{format, source.width(), source.height()};
        if (const std::string refusal = PictureRefusal(decoded, options.MaxPicturePixels);
            !refusal.empty()) {
            AddLogLine(texts.LoadFailed(path) + refusal);
            result.Refused = true;
            return result;
        }
    } catch (const std::exception& e) {
        AddLogDetail(texts.LoadFailed(path) + ErrorText(e, "not a readable picture"));
        return result;
    }

    try {
        const auto [fitW, fitH] = FitImageSize(source.width(), source.height(),
                                               options.MaxImageWidth, options.MaxImageHeight);
        // A sliver of a picture keeps at least one pixel on each side.
        result.Width = std::max(fitW, 1);
        result.Height = std::max(fitH, 1);
        const std::string bookPath = SafeBookPath(path, dirs);
        // Another img tag of the page may have put this picture into the book
        // already; it is saved only once.
        if (!bookPath.empty() && fs::is_regular_file(bookPath, ec)) {
            const std::optional<TPictureHeader> done = ReadPictureHeaderFile(bookPath);
            if (done && done->Kind == format && done->Width == result.Width &&
                done->Height == result.Height) {
                package.RegisterPage(bookPath, dirs);
                result.FileName = bookPath;
                return result;
            }
        }
        if (!plain && format == TImageFormat::Jpeg) {
            const int shrink =
                JpegShrinkFor(source.width(), source.height(), result.Width, result.Height);
            if (shrink > 1)
                source = LoadImage(path, format, shrink);
        }
    } catch (const std::exception& e) {
        AddLogDetail(texts.BitmapFailed + ErrorText(e));
        return result;
    }

    vips::VImage scaled;
    try {
        scaled = ScaleImage(source, result.Width, result.Height, plain);
    } catch (const std::exception& e) {
        AddLogDetail(texts.StretchFailed + ErrorText(e));
        return result;
    }

    try {
        result.FileName = SaveImageIntoBook(scaled, format, path, dirs, package);
    } catch (const std::exception& e) {
        AddLogDetail(texts.EncodeFailed + ErrorText(e));
        result.FileName.clear();
    }
    return result;
}

std::string SaveImageIntoBook(const vips::VImage& image, TImageFormat format,
                              const std::string& workingPath, const TwoDirs& dirs,
                              TPackage& package) {
    const std::string bookPath = SafeBookPath(workingPath, dirs);
    if (bookPath.empty() || !MakeParentFolder(bookPath))
        return {};
    const char* failed = TextsFor(format).SaveFailed;
    TBlob blob;
    try {
        blob = EncodeImage(image, format);
    } catch (const std::exception& e) {
        AddLogDetail(failed + bookPath + " : " + ErrorText(e));
        return {};
    }
    std::size_t size = 0;
    const void* data = vips_blob_get(blob.get(), &size);
    const std::string error = WriteWholeFile(bookPath, data, size);
    if (!error.empty()) {
        AddLogDetail(failed + bookPath + " : " + error);
        return {};
    }
    package.RegisterPage(bookPath, dirs);
    return bookPath;
}

void CopyImageIntoBook(const std::string& workingPath, const TwoDirs& dirs, TPackage& package) {
    const std::string bookPath = SafeBookPath(workingPath, dirs);
    if (bookPath.empty() || !MakeParentFolder(bookPath))
        return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(bookPath, ec)))
        fs::copy_file(workingPath, bookPath, fs::copy_options::none, ec);
    // Only a file that is really there goes into the manifest.
    if (fs::is_regular_file(bookPath, ec))
        package.RegisterPage(bookPath, dirs);
}

} // namespace qm
