#include "core/UImages.h"

#include "app/CommonProc.h"
#include "jobs/LogLines.h"
#include "markup/CssUrls.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// The error of a failed step for one log line; some loaders only warn and
// then fail without a message.
std::string ErrorText(const TCodecAnswer& answer, const char* fallback = "unknown error") {
    const std::string line = OneLine(answer.Error);
    return line.empty() ? fallback : line;
}

// What went wrong with one picture beyond its own data, each thing said once
// however often the picture is tried.
class TPictureTrouble {
public:
    // Empty when there is no picture to name.
    explicit TPictureTrouble(std::string what) : What(std::move(what)) {}

    // The picture library's own warnings, which say nothing the user must act on.
    void Log(const std::vector<std::string>& warnings) {
        for (const std::string& warning : warnings) {
            std::string text = OneLine(warning);
            if (Said.insert(text).second)
                AddLogDetail((What.empty() ? "" : What + " : ") + "libvips : " + text);
        }
    }

    // A program without its picture module can not scale; that is for the
    // user to mend, so the first attempt says it at every verbosity.
    void NoModule(std::string line) {
        if (SaidNoModule) {
            AddLogDetail(std::move(line));
        } else {
            AddLogLine(std::move(line));
            SaidNoModule = true;
        }
    }

private:
    std::string What;
    std::set<std::string> Said;
    bool SaidNoModule = false;
};

void NoteFromLibrary(const char* text) {
    AddLogDetail("libvips : " + OneLine(text != nullptr ? text : ""));
}

// The codec module, looked for beside the running program, then where an
// install puts it relative to the program, then in the build tree; QUILLMINT_PICTURE_MODULE_DIR
// narrows the search to one folder.
std::vector<fs::path> ModuleFolders() {
    if (const char* only = std::getenv("QUILLMINT_PICTURE_MODULE_DIR"); only != nullptr && *only)
        return {fs::path(only)};
    std::vector<fs::path> folders;
    std::error_code ec;
    const fs::path program = fs::canonical("/proc/self/exe", ec);
    if (!ec) {
        folders.push_back(program.parent_path());
#ifdef QM_PICTURE_MODULE_FROM_BIN
        folders.push_back(program.parent_path() / QM_PICTURE_MODULE_FROM_BIN);
#else
        folders.push_back(program.parent_path() / ".." / "lib" / "quillmint");
#endif
    }
#ifdef QM_PICTURE_MODULE_BUILD_DIR
    folders.emplace_back(QM_PICTURE_MODULE_BUILD_DIR);
#endif
    return folders;
}

TPictureModule LoadCodec() {
    std::string failures;
    for (const fs::path& folder : ModuleFolders()) {
        const std::string file = (folder / PictureModuleName).lexically_normal().string();
        // Never closed: the codec lives as long as the process. Bound lazily:
        // of the hundred libraries behind the image library few are ever
        // called, and binding them all up front took a tenth of the load.
        void* module = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            failures += (failures.empty() ? "" : "; ") + OneLine(why != nullptr ? why : file);
            continue;
        }
        const auto factory =
            reinterpret_cast<TPictureCodecFactory>(dlsym(module, PictureCodecFactoryName));
        if (factory == nullptr)
            return {nullptr, file + " has no " + PictureCodecFactoryName};
        TPictureCodec* codec = factory(NoteFromLibrary);
        if (codec == nullptr)
            return {nullptr, file + " could not start the image library"};
        return {codec, {}};
    }
    return {nullptr, failures.empty() ? "nowhere to look" : failures};
}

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

// A working picture held in memory, or null when it is a file on disk.
const std::string* HeldWorking(const std::string& path, const TImageOptions& options) {
    return options.Working ? options.Working->Find(path) : nullptr;
}

bool WorkingThere(const std::string& path, const TImageOptions& options) {
    std::error_code ec;
    return HeldWorking(path, options) || fs::is_regular_file(path, ec);
}

std::optional<TPictureHeader> WorkingHeader(const std::string& path, const TImageOptions& options) {
    const std::string* held = HeldWorking(path, options);
    return held ? ReadPictureHeader(*held) : ReadPictureHeaderFile(path);
}

std::string WorkingDamage(const std::string& path, const TImageOptions& options) {
    const std::string* held = HeldWorking(path, options);
    return held ? PictureDamage(*held) : PictureFileDamage(path);
}

TPictureSource WorkingSource(const std::string& path, const TImageOptions& options) {
    const std::string* held = HeldWorking(path, options);
    return {path, held ? std::string_view(*held) : std::string_view()};
}

bool BookPictureThere(const std::string& bookPath, const TImageOptions& options) {
    std::error_code ec;
    return (options.Held && options.Held->Has(bookPath)) || fs::is_regular_file(bookPath, ec);
}

// The book's picture at bookPath: held in memory, or null for a file on disk.
const std::string* HeldBook(const std::string& bookPath, const TImageOptions& options) {
    return options.Held ? options.Held->Find(bookPath) : nullptr;
}

// The book's folder on disk, for what is not held.
bool BookFolderReady(const std::string& bookPath, const TImageOptions& options) {
    return (!options.FolderReady || (*options.FolderReady)()) && MakeParentFolder(bookPath);
}

// Puts a picture's bytes at its book path; empty on success, else why not.
std::string PutBookPicture(const std::string& bookPath, std::string bytes,
                           const TImageOptions& options) {
    if (options.Held && options.Held->Put(bookPath, std::move(bytes)))
        return {};
    if (!BookFolderReady(bookPath, options))
        return "can not create its folder";
    return WriteWholeFile(bookPath, bytes.data(), bytes.size());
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

void ConfinePictureLibrary() {
    if (const std::string folder = ProgramFolder(); !folder.empty())
        setenv("VIPSHOME", folder.c_str(), 1);
}

const TPictureModule& PictureModule() {
    static const TPictureModule Loaded = LoadCodec();
    return Loaded;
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

namespace {

// Puts the encoded picture at the book path of workingPath and registers it.
// The book path, or empty when nothing was put there.
std::string SaveIntoBook(std::string bytes, const char* failed, const std::string& workingPath,
                         const TwoDirs& dirs, const TImageOptions& options, TPackage& package) {
    const std::string bookPath = SafeBookPath(workingPath, dirs);
    if (bookPath.empty())
        return {};
    const std::string error = PutBookPicture(bookPath, std::move(bytes), options);
    if (!error.empty()) {
        AddLogDetail(failed + bookPath + " : " + error);
        return {};
    }
    package.RegisterPage(bookPath, dirs);
    return bookPath;
}

TResizedImage ResizeOnce(const std::string& path, TImageFormat format, const TwoDirs& dirs,
                         const TImageOptions& options, TPackage& package, bool plain,
                         TPictureTrouble& trouble) {
    TResizedImage result;
    if (!WorkingThere(path, options))
        return result;
    result.Found = true;
    const TFormatTexts& texts = TextsFor(format);

    const std::optional<TPictureHeader> header = WorkingHeader(path, options);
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

    const TPictureModule& module = PictureModule();
    if (module.Codec == nullptr) {
        trouble.NoModule(texts.LoadFailed(path) + "the picture module " + PictureModuleName +
                         " could not be loaded: " + module.Error);
        return result;
    }
    const TPictureSource source = WorkingSource(path, options);
    const TCodecAnswer measured = module.Codec->Measure(source, format);
    trouble.Log(measured.Warnings);
    if (measured.Failed != TCodecStep::None) {
        AddLogDetail(texts.LoadFailed(path) + ErrorText(measured, "not a readable picture"));
        return result;
    }
    // The decoder may read the header otherwise than ReadPictureHeader; its
    // own size must keep to the limit as well.
    const TPictureHeader decoded{format, measured.Width, measured.Height};
    if (const std::string refusal = PictureRefusal(decoded, options.MaxPicturePixels);
        !refusal.empty()) {
        AddLogLine(texts.LoadFailed(path) + refusal);
        result.Refused = true;
        return result;
    }

    const auto [fitW, fitH] = FitImageSize(measured.Width, measured.Height, options.MaxImageWidth,
                                           options.MaxImageHeight);
    // A sliver of a picture keeps at least one pixel on each side.
    result.Width = std::max(fitW, 1);
    result.Height = std::max(fitH, 1);
    const std::string bookPath = SafeBookPath(path, dirs);
    // Another img tag of the page may have put this picture into the book
    // already; it is saved only once.
    if (!bookPath.empty() && BookPictureThere(bookPath, options)) {
        const std::string* held = HeldBook(bookPath, options);
        const std::optional<TPictureHeader> done =
            held ? ReadPictureHeader(*held) : ReadPictureHeaderFile(bookPath);
        if (done && done->Kind == format && done->Width == result.Width &&
            done->Height == result.Height) {
            package.RegisterPage(bookPath, dirs);
            result.FileName = bookPath;
            return result;
        }
    }

    TCodecAnswer scaled = module.Codec->Scale({source, format, result.Width, result.Height, plain});
    trouble.Log(scaled.Warnings);
    switch (scaled.Failed) {
    case TCodecStep::None:
        result.FileName =
            SaveIntoBook(std::move(scaled.Bytes), texts.SaveFailed, path, dirs, options, package);
        break;
    case TCodecStep::Load:
        AddLogDetail(texts.LoadFailed(path) + ErrorText(scaled, "not a readable picture"));
        break;
    case TCodecStep::Prepare:
        AddLogDetail(texts.BitmapFailed + ErrorText(scaled));
        break;
    case TCodecStep::Scale:
        AddLogDetail(texts.StretchFailed + ErrorText(scaled));
        break;
    case TCodecStep::Encode:
        AddLogDetail(texts.SaveFailed + bookPath + " : " + ErrorText(scaled));
        break;
    }
    return result;
}

} // namespace

TResizedImage ProcessPageImage(const THTMLItem& tag, std::string_view page, const TwoDirs& dirs,
                               const TImageOptions& options, TPackage& package,
                               TPictureResults* done) {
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
        AddLogLine("image " + LoggedReference(link) + " : skipped, outside the working folder");
        return result;
    }
    if (src->Value.front() == '.' || src->Value.front() == ':')
        return result;

    const std::string workingPath = std::string(WithoutTrailingSlash(dirs.FromDir)) + "/" +
                                    fs::path(link).lexically_normal().generic_string();
    const std::optional<TImageFormat> format = FormatByName(workingPath);
    if (!format)
        return result;
    if (done) {
        if (const auto earlier = done->find(workingPath); earlier != done->end())
            return earlier->second;
        result = ProcessPageImage(tag, page, dirs, options, package, nullptr);
        done->emplace(workingPath, result);
        return result;
    }
    // A link inside the working folder may still lead elsewhere through a
    // symbolic link on either side.
    if (SafeBookPath(workingPath, dirs).empty()) {
        AddLogLine("image " + LoggedReference(link) + " : skipped, outside the working folder");
        return result;
    }
    if (!WorkingThere(workingPath, options))
        return result;

    // Judged before any attempt: decoding a picture that lies about its size
    // could exhaust the machine, and no second attempt would fare better. One
    // cut short or damaged would go into the book as it is when no scaling
    // touches it.
    std::string refusal = Refusal(WorkingHeader(workingPath, options), *format, options);
    if (refusal.empty())
        refusal = WorkingDamage(workingPath, options);
    if (!refusal.empty()) {
        AddLogLine("image " + LoggedReference(link) + " in " + OneLine(page) + " : left out, " +
                   refusal);
        result.Found = true;
        result.Refused = true;
        return result;
    }

    TPictureTrouble trouble("image " + LoggedReference(link) + " in " + OneLine(page));
    result = ResizeOnce(workingPath, *format, dirs, options, package, false, trouble);
    if (result.Found && result.FileName.empty() && !result.Refused) {
        // The attempts are details: the page builder reports a picture that
        // stays out once, by its reference in the page.
        for (int attempt = 2; attempt <= 4 && result.FileName.empty(); ++attempt) {
            AddLogDetail("try again " + workingPath);
            result =
                ResizeOnce(workingPath, *format, dirs, options, package, attempt == 4, trouble);
            if (!result.FileName.empty())
                AddLogDetail("Ok : " + result.FileName);
        }
    }
    if (result.FileName.empty()) {
        result.Width = 0;
        result.Height = 0;
        return result;
    }
    CopyImageIntoBook(workingPath, dirs, package, options);
    return result;
}

namespace {

// Runs batches of tasks on as many threads as the machine has cores, shared
// by every book of the process; a caller waits for its own batch only.
class TPicturePool {
public:
    static TPicturePool& Shared() {
        static TPicturePool pool(std::max(1u, std::thread::hardware_concurrency()));
        return pool;
    }

    void RunAll(std::vector<std::function<void()>> tasks) {
        if (tasks.empty())
            return;
        struct TBatch {
            std::mutex Mutex;
            std::condition_variable Done;
            std::size_t Left = 0;
        } batch;
        batch.Left = tasks.size();
        {
            std::lock_guard lock(Mutex);
            for (auto& task : tasks)
                Queue.push_back([&batch, task = std::move(task)] {
                    task();
                    std::lock_guard done(batch.Mutex);
                    if (--batch.Left == 0)
                        batch.Done.notify_all();
                });
        }
        Wake.notify_all();
        std::unique_lock lock(batch.Mutex);
        batch.Done.wait(lock, [&] { return batch.Left == 0; });
    }

    ~TPicturePool() {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
        }
        Wake.notify_all();
        for (auto& worker : Workers)
            worker.join();
    }

private:
    explicit TPicturePool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            Workers.emplace_back([this] { Work(); });
    }

    void Work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(Mutex);
                Wake.wait(lock, [&] { return Stopping || !Queue.empty(); });
                if (Queue.empty())
                    return;
                task = std::move(Queue.front());
                Queue.pop_front();
            }
            task();
        }
    }

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Queue;
    bool Stopping = false;
    std::vector<std::thread> Workers;
};

// Scales one picture straight into the book; nothing is written unless all went well.
void PrescaleOne(const std::string& workingPath, const std::string& bookPath, TImageFormat format,
                 const TImageOptions& options) {
    TPictureCodec* codec = PictureModule().Codec;
    if (codec == nullptr)
        return;
    const TPictureSource source = WorkingSource(workingPath, options);
    const TCodecAnswer measured = codec->Measure(source, format);
    if (measured.Failed != TCodecStep::None || !measured.Warnings.empty() ||
        !PictureRefusal(TPictureHeader{format, measured.Width, measured.Height},
                        options.MaxPicturePixels)
             .empty())
        return;
    const auto [fitW, fitH] = FitImageSize(measured.Width, measured.Height, options.MaxImageWidth,
                                           options.MaxImageHeight);
    TCodecAnswer scaled =
        codec->Scale({source, format, std::max(fitW, 1), std::max(fitH, 1), false});
    if (scaled.Failed != TCodecStep::None || !scaled.Warnings.empty() || scaled.Bytes.empty())
        return;
    PutBookPicture(bookPath, std::move(scaled.Bytes), options);
}

} // namespace

void PrescalePagePictures(const std::vector<const THTMLItem*>& imgTags, const TwoDirs& dirs,
                          const TImageOptions& options) {
    if (!options.ResizeImages)
        return;
    std::vector<std::function<void()>> tasks;
    std::set<std::string> seen;
    for (const THTMLItem* tag : imgTags) {
        const auto params = tag->Params();
        const auto src = std::find_if(params.begin(), params.end(), [](const THTMLParam& p) {
            return LowerAscii(p.Name) == "src";
        });
        if (src == params.end() || src->Value.empty() || src->Value.front() == '.' ||
            src->Value.front() == ':')
            continue;
        const std::string link = StripQuoteSlash(ToSlashes(src->Value));
        if (LeavesFolder(link))
            continue;
        std::string workingPath = std::string(WithoutTrailingSlash(dirs.FromDir)) + "/" +
                                  fs::path(link).lexically_normal().generic_string();
        const std::optional<TImageFormat> format = FormatByName(workingPath);
        std::error_code ec;
        if (!format || !seen.insert(workingPath).second || !WorkingThere(workingPath, options))
            continue;
        std::string bookPath = SafeBookPath(workingPath, dirs);
        if (bookPath.empty() || HeldBook(bookPath, options) || fs::exists(bookPath, ec))
            continue;
        const std::optional<TPictureHeader> header = WorkingHeader(workingPath, options);
        if (!Refusal(header, *format, options).empty() ||
            WithinLimits(header->Width, header->Height, options) ||
            !WorkingDamage(workingPath, options).empty())
            continue;
        tasks.push_back([workingPath = std::move(workingPath), bookPath = std::move(bookPath),
                         format = *format,
                         options] { PrescaleOne(workingPath, bookPath, format, options); });
    }
    // One picture is scaled where it stands: a thread would only cost. The
    // pool's threads are started only for a page with several to scale.
    if (tasks.empty())
        return;
    if (tasks.size() == 1)
        tasks.front()();
    else
        TPicturePool::Shared().RunAll(std::move(tasks));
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
        else if (!WorkingThere(workingPath, options))
            refusal = "not found";
        else
            refusal = Refusal(WorkingHeader(workingPath, options), *format, options);
        if (refusal.empty())
            refusal = WorkingDamage(workingPath, options);
        if (refusal.empty()) {
            CopyImageIntoBook(workingPath, dirs, package, options);
            if (BookPictureThere(SafeBookPath(workingPath, dirs), options))
                return link;
            refusal = "could not be copied";
        }
        AddLogLine("picture " + LoggedReference(url) + " in " + OneLine(page) + " : left out, " +
                   refusal);
        return std::nullopt;
    };
    return std::string(Trim(RewriteCssUrls(style->Value, carry)));
}

TResizedImage ResizeImageFile(const std::string& path, TImageFormat format, const TwoDirs& dirs,
                              const TImageOptions& options, TPackage& package, bool plain) {
    TPictureTrouble trouble({});
    return ResizeOnce(path, format, dirs, options, package, plain, trouble);
}

void CopyImageIntoBook(const std::string& workingPath, const TwoDirs& dirs, TPackage& package,
                       const TImageOptions& options) {
    const std::string bookPath = SafeBookPath(workingPath, dirs);
    if (bookPath.empty())
        return;
    if (!BookPictureThere(bookPath, options)) {
        const std::string* held = HeldWorking(workingPath, options);
        std::string bytes;
        if (options.Held && (held || ReadFileToString(workingPath, bytes)))
            options.Held->Put(bookPath, held ? std::string(*held) : std::move(bytes));
        std::error_code ec;
        if (!BookPictureThere(bookPath, options) && BookFolderReady(bookPath, options) &&
            !fs::exists(fs::symlink_status(bookPath, ec))) {
            if (held)
                WriteWholeFile(bookPath, held->data(), held->size());
            else
                fs::copy_file(workingPath, bookPath, fs::copy_options::none, ec);
        }
    }
    // Only a file that is really there goes into the manifest.
    if (BookPictureThere(bookPath, options))
        package.RegisterPage(bookPath, dirs);
}

} // namespace qm
