#include "app/ForeignFiles.h"

#include "app/CommonProc.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

namespace {

struct TDescriptor {
    int Fd = -1;
    explicit TDescriptor(int fd = -1) : Fd(fd) {}
    TDescriptor(TDescriptor&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        std::swap(Fd, other.Fd);
        return *this;
    }
    ~TDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

std::uintmax_t CapOf(TForeignKind kind) {
    switch (kind) {
    case TForeignKind::StyleSheet:
        return MaxForeignStyleSheetSize;
    case TForeignKind::Font:
        return MaxForeignFontSize;
    case TForeignKind::Picture:
    case TForeignKind::PictureOrFont:
        break;
    }
    return MaxForeignPictureSize;
}

bool Below(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string FontExtension(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4);
    if (head == std::string_view("\x00\x01\x00\x00", 4) || head == "true")
        return ".ttf";
    if (head == "OTTO")
        return ".otf";
    if (head == "wOFF")
        return ".woff";
    if (head == "wOF2")
        return ".woff2";
    return {};
}

TForeignFile Refused(std::string why) {
    TForeignFile file;
    file.Refusal = std::move(why);
    return file;
}

} // namespace

std::optional<TPictureKind> PictureKindOf(std::string_view firstBytes) {
    if (firstBytes.starts_with("\xFF\xD8\xFF"))
        return TPictureKind::Jpeg;
    if (firstBytes.starts_with("\x89PNG\r\n\x1A\n"))
        return TPictureKind::Png;
    if (firstBytes.starts_with("GIF87a") || firstBytes.starts_with("GIF89a"))
        return TPictureKind::Gif;
    return std::nullopt;
}

std::string PictureNameFor(std::string_view name, TPictureKind kind) {
    const std::string ext = LowerAscii(ExtractFileExt(name));
    const bool fits =
        ext == PictureExtension(kind) || (kind == TPictureKind::Jpeg && ext == ".jpeg");
    if (fits)
        return std::string(name);
    return ChangeFileExt(std::string(name), std::string(PictureExtension(kind)));
}

namespace {

// A foreign file opened for reading once every check before its bytes has
// passed; Fd is -1 and Refusal says why otherwise.
struct TOpenedForeign {
    TDescriptor Descriptor;
    std::size_t Size = 0;
    std::string Refusal;
};

TOpenedForeign OpenForeignFile(const std::string& path, TForeignKind kind) {
    TOpenedForeign opened;
    // The name is resolved once; what is opened is checked again by its
    // descriptor, so a link swapped in between changes nothing.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        opened.Refusal = "does not exist";
        return opened;
    }
    const std::string target = resolved.get();
    for (const std::string_view system : {"/proc", "/sys", "/dev"})
        if (Below(target, system)) {
            opened.Refusal = "is no ordinary file";
            return opened;
        }
    // Opened without waiting, so a named pipe cannot hold the build.
    TDescriptor descriptor{::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (descriptor.Fd < 0) {
        opened.Refusal = "can not be read";
        return opened;
    }
    struct stat info {};
    struct statfs system {};
    if (::fstat(descriptor.Fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fstatfs(descriptor.Fd, &system) != 0 || system.f_type == PROC_SUPER_MAGIC ||
        system.f_type == SYSFS_MAGIC) {
        opened.Refusal = "is no ordinary file";
        return opened;
    }
    const std::uintmax_t cap = CapOf(kind);
    if (static_cast<std::uintmax_t>(info.st_size) > cap) {
        opened.Refusal = "is larger than " + std::to_string(cap / (1024 * 1024)) + " MB";
        return opened;
    }
    opened.Descriptor = std::move(descriptor);
    opened.Size = static_cast<std::size_t>(info.st_size);
    return opened;
}

// Up to `length` bytes, fewer only at the end of the file.
std::size_t ReadUpTo(int fd, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// What bytes make a file, as a file of `kind` must be: its extension and
// picture kind, or why it may not be that.
struct TVerdict {
    std::string Refusal;
    std::string Extension;
    std::optional<TPictureKind> Picture;
};

TVerdict RefusedAs(std::string why) {
    TVerdict verdict;
    verdict.Refusal = std::move(why);
    return verdict;
}

TVerdict Judge(std::string_view bytes, TForeignKind kind) {
    TVerdict verdict;
    switch (kind) {
    case TForeignKind::Picture:
        verdict.Picture = PictureKindOf(bytes);
        if (!verdict.Picture)
            return RefusedAs("is not a JPEG, PNG or GIF picture");
        verdict.Extension = PictureExtension(*verdict.Picture);
        break;
    case TForeignKind::PictureOrFont:
        if ((verdict.Picture = PictureKindOf(bytes))) {
            verdict.Extension = PictureExtension(*verdict.Picture);
            break;
        }
        if (bytes.size() > MaxForeignFontSize)
            return RefusedAs("is larger than " +
                             std::to_string(MaxForeignFontSize / (1024 * 1024)) + " MB");
        [[fallthrough]];
    case TForeignKind::Font:
        verdict.Extension = FontExtension(bytes);
        if (verdict.Extension.empty())
            return RefusedAs("is not a TrueType, OpenType or WOFF font");
        break;
    case TForeignKind::StyleSheet:
        if (bytes.find('\0') != std::string_view::npos)
            return RefusedAs("is not a style sheet");
        verdict.Extension = ".css";
        break;
    }
    return verdict;
}

} // namespace

TForeignFile ReadForeignFile(const std::string& path, TForeignKind kind) {
    TOpenedForeign opened = OpenForeignFile(path, kind);
    if (!opened.Refusal.empty())
        return Refused(std::move(opened.Refusal));
    TForeignFile file;
    file.Bytes.resize(opened.Size);
    file.Bytes.resize(ReadUpTo(opened.Descriptor.Fd, file.Bytes.data(), file.Bytes.size()));
    TVerdict verdict = Judge(file.Bytes, kind);
    if (!verdict.Refusal.empty())
        return Refused(std::move(verdict.Refusal));
    file.Extension = std::move(verdict.Extension);
    file.Picture = verdict.Picture;
    return file;
}

TForeignMatch MatchForeignFile(const std::string& path, TForeignKind kind,
                               std::span<const std::string_view> known) {
    TForeignMatch match;
    TOpenedForeign opened = OpenForeignFile(path, kind);
    if (!opened.Refusal.empty()) {
        match.Refusal = std::move(opened.Refusal);
        return match;
    }
    std::vector<std::size_t> alike;
    for (std::size_t i = 0; i < known.size(); ++i)
        if (known[i].size() == opened.Size)
            alike.push_back(i);
    // Compared a block at a time: the file is never copied whole.
    std::array<char, 64 * 1024> block;
    for (std::size_t at = 0; !alike.empty() && at < opened.Size;) {
        const std::size_t got =
            ReadUpTo(opened.Descriptor.Fd, block.data(), std::min(block.size(), opened.Size - at));
        if (got == 0)
            return match; // shorter than it said
        std::erase_if(alike, [&](std::size_t i) {
            return known[i].substr(at, got) != std::string_view(block.data(), got);
        });
        at += got;
    }
    // Bytes like those of a file of another kind would not have been read.
    for (const std::size_t i : alike) {
        TVerdict verdict = Judge(known[i], kind);
        if (verdict.Refusal.empty()) {
            match.Index = i;
            match.Extension = std::move(verdict.Extension);
            match.Picture = verdict.Picture;
            return match;
        }
    }
    return match;
}

} // namespace qm
