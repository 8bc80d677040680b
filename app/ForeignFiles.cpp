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

namespace qm {

namespace {

struct TDescriptor {
    int Fd = -1;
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

TForeignFile ReadForeignFile(const std::string& path, TForeignKind kind) {
    // The name is resolved once; what is opened is checked again by its
    // descriptor, so a link swapped in between changes nothing.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return Refused("does not exist");
    const std::string target = resolved.get();
    for (const std::string_view system : {"/proc", "/sys", "/dev"})
        if (Below(target, system))
            return Refused("is no ordinary file");
    // Opened without waiting, so a named pipe cannot hold the build.
    const TDescriptor descriptor{
        ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    const int fd = descriptor.Fd;
    if (fd < 0)
        return Refused("can not be read");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Refused("is no ordinary file");
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0 || system.f_type == PROC_SUPER_MAGIC ||
        system.f_type == SYSFS_MAGIC)
        return Refused("is no ordinary file");
    const std::uintmax_t cap = CapOf(kind);
    if (static_cast<std::uintmax_t>(info.st_size) > cap)
        return Refused("is larger than " + std::to_string(cap / (1024 * 1024)) + " MB");

    TForeignFile file;
    file.Bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < file.Bytes.size()) {
        const ssize_t got = ::read(fd, file.Bytes.data() + done, file.Bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    file.Bytes.resize(done);

    switch (kind) {
    case TForeignKind::Picture:
        file.Picture = PictureKindOf(file.Bytes);
        if (!file.Picture)
            return Refused("is not a JPEG, PNG or GIF picture");
        file.Extension = PictureExtension(*file.Picture);
        break;
    case TForeignKind::PictureOrFont:
        if ((file.Picture = PictureKindOf(file.Bytes))) {
            file.Extension = PictureExtension(*file.Picture);
            break;
        }
        if (file.Bytes.size() > MaxForeignFontSize)
            return Refused("is larger than " + std::to_string(MaxForeignFontSize / (1024 * 1024)) +
                           " MB");
        [[fallthrough]];
    case TForeignKind::Font:
        file.Extension = FontExtension(file.Bytes);
        if (file.Extension.empty())
            return Refused("is not a TrueType, OpenType or WOFF font");
        break;
    case TForeignKind::StyleSheet:
        if (file.Bytes.find('\0') != std::string::npos)
            return Refused("is not a style sheet");
        file.Extension = ".css";
        break;
    }
    return file;
}

} // namespace qm
