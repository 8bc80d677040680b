/*
 * Lets a file from outside into a book only after its place, type, size and leading bytes have
 * been checked. Both entry points open the file through the same checks and judge content by the
 * same rules; one returns the bytes, the other only says which known file they equal. A record can
 * answer that second question from file times alone, and is filled after a full comparison. It
 * loads itself when constructed, and what it learned reaches the disk only through Save.
 */
#include "app/ForeignFiles.h"

#include "app/CommonProc.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

namespace {

struct TDescriptor {
    int Fd = -1;
    explicit TDescriptor(int fd = -1) : Fd(fd) {}
    TDescriptor(TDescriptor&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    // Swapping hands the descriptor held here to other, whose destructor closes it, so neither one
    // leaks nor is closed twice.
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        std::swap(Fd, other.Fd);
        return *this;
    }
    ~TDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// PictureOrFont gets the larger picture cap, because its kind is unknown until the bytes are read;
// Judge applies the font cap afterwards.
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

// The "/" after the folder is required, so "/proc/1" lies below "/proc" but "/process" does not.
bool Below(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string FontExtension(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4);
    // The length is given because the signature holds NUL bytes; without it the literal would end
    // at the first one and compare as empty.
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

// The comparison ignores case but a fitting name keeps its own: for a JPEG, "a.JPG" and "a.jpeg"
// stay, while "a.png" becomes "a.jpg".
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
    struct stat Info {};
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
    // Tested on the resolved name and before open, since merely opening a device can have effects
    // of its own.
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
    // The file system type is asked as well as the name, which catches proc or sysfs mounted
    // somewhere other than the usual folders.
    if (::fstat(descriptor.Fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fstatfs(descriptor.Fd, &system) != 0 || system.f_type == PROC_SUPER_MAGIC ||
        system.f_type == SYSFS_MAGIC) {
        opened.Refusal = "is no ordinary file";
        return opened;
    }
    const std::uintmax_t cap = CapOf(kind);
    // A file of exactly the cap passes; one byte more is refused before any of it is read.
    if (static_cast<std::uintmax_t>(info.st_size) > cap) {
        opened.Refusal = "is larger than " + std::to_string(cap / (1024 * 1024)) + " MB";
        return opened;
    }
    opened.Descriptor = std::move(descriptor);
    opened.Size = static_cast<std::size_t>(info.st_size);
    opened.Info = info;
    return opened;
}

// Up to `length` bytes, fewer only at the end of the file.
std::size_t ReadUpTo(int fd, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer + done, length - done);
        // A signal cut the call short before any byte came, so the same read is tried again.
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

// Works on bytes already in memory and never looks at the name. An empty file is refused as a
// picture or font but accepted as a style sheet, as it holds no NUL.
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
        // Reached only when the bytes are no picture: a 40 MB PNG has already been accepted above,
        // while 40 MB of anything else stops here at the 32 MB font cap.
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
    // Trims the buffer when the file shrank after it was opened. Bytes added since then are not
    // read, so the size cap holds for a growing file too.
    file.Bytes.resize(ReadUpTo(opened.Descriptor.Fd, file.Bytes.data(), file.Bytes.size()));
    TVerdict verdict = Judge(file.Bytes, kind);
    if (!verdict.Refusal.empty())
        return Refused(std::move(verdict.Refusal));
    file.Extension = std::move(verdict.Extension);
    file.Picture = verdict.Picture;
    return file;
}

TForeignMatch MatchForeignFile(const std::string& path, TForeignKind kind,
                               std::span<const std::string_view> known, TOwnFileRecord* record) {
    TForeignMatch match;
    if (record)
        if (const std::optional<std::size_t> index = record->Find(path, known)) {
            // The record vouches that the file equals this known one, so the known bytes are
            // judged in its place. If they do not suit the kind, the full check below decides.
            TVerdict verdict = Judge(known[*index], kind);
            if (verdict.Refusal.empty()) {
                match.Index = index;
                match.Extension = std::move(verdict.Extension);
                match.Picture = verdict.Picture;
                return match;
            }
        }
    TOpenedForeign opened = OpenForeignFile(path, kind);
    if (!opened.Refusal.empty()) {
        match.Refusal = std::move(opened.Refusal);
        return match;
    }
    // Candidates are the known files of equal size; each block read strikes out those that differ.
    // A file of 150000 bytes takes reads of 65536, 65536 and 18928, fewer once no candidate is
    // left. For an empty file the loop does not run and the empty known files remain.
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
        // Whatever is left equals the file in full, so judging the known bytes judges the file. If
        // several are left they are identical, and the lowest index wins.
        TVerdict verdict = Judge(known[i], kind);
        if (verdict.Refusal.empty()) {
            match.Index = i;
            match.Extension = std::move(verdict.Extension);
            match.Picture = verdict.Picture;
            if (record)
                record->Remember(path, i, opened.Info);
            return match;
        }
    }
    return match;
}

namespace {

// The constructor compares this plus the version with the whole first line, and Save writes the
// same, so a change here makes existing records count as empty.
constexpr std::string_view RecordHeader = "quillmint own files 1 ";
constexpr std::size_t MaxRecordedFiles = 256;
// Coarse file times step by a clock tick; a file this much older than now
// shows any later write in its change time.
constexpr time_t SettledSeconds = 2;

// Compared only as text, so the order of the fields must stay the same for saved stamps to match.
// The change time is included because a program can set the modification time back, but doing so
// moves the change time.
std::string StampOf(const struct stat& info) {
    return std::to_string(info.st_dev) + ' ' + std::to_string(info.st_ino) + ' ' +
           std::to_string(info.st_size) + ' ' + std::to_string(info.st_mtim.tv_sec) + ' ' +
           std::to_string(info.st_mtim.tv_nsec) + ' ' + std::to_string(info.st_ctim.tv_sec) + ' ' +
           std::to_string(info.st_ctim.tv_nsec);
}

// Strictly older: with now at 103 a time of 100 is settled, with now at 102 it is not. A time in
// the future never is.
bool Settled(const timespec& time, std::time_t now) {
    return time.tv_sec + SettledSeconds < now;
}

} // namespace

TOwnFileRecord::TOwnFileRecord(std::string path, std::string version, TClock clock)
    : Path(std::move(path)), Version(std::move(version)), Clock(std::move(clock)) {
    std::string text;
    if (Path.empty() || !ReadFileToString(Path, text))
        return;
    std::string_view rest = text;
    const std::size_t headerEnd = rest.find('\n');
    if (headerEnd == std::string_view::npos ||
        rest.substr(0, headerEnd) != std::string(RecordHeader) + Version)
        return;
    rest.remove_prefix(headerEnd + 1);
    while (!rest.empty() && Entries.size() < MaxRecordedFiles) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            break; // cut off: the last line may be only part of one
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // A line is the index, a blank, the stamp, a tab and the path. The stamp has blanks but no
        // tab, so the first blank and the first tab split it correctly even when the path contains
        // either.
        const std::size_t tab = line.find('\t');
        const std::size_t space = line.find(' ');
        if (tab == std::string_view::npos || space == std::string_view::npos || space > tab)
            continue;
        std::size_t index = 0;
        const auto parsed = std::from_chars(line.data(), line.data() + space, index);
        // The number must fill everything before the blank; "3x" is skipped as a damaged line, and
        // reading goes on with the next.
        if (parsed.ec != std::errc() || parsed.ptr != line.data() + space)
            continue;
        Entries[std::string(line.substr(tab + 1))] =
            TEntry{index, std::string(line.substr(space + 1, tab - space - 1))};
    }
}

// Looks up the path as it was given, while stat follows links, so a link now pointing to another
// file shows a different inode and finds nothing. The index and size tests guard against a list of
// own files that no longer fits the record.
std::optional<std::size_t> TOwnFileRecord::Find(const std::string& path,
                                                std::span<const std::string_view> own) const {
    const auto entry = Entries.find(path);
    if (entry == Entries.end() || entry->second.Index >= own.size())
        return std::nullopt;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) != own[entry->second.Index].size() ||
        StampOf(info) != entry->second.Stamp)
        return std::nullopt;
    return entry->second.Index;
}

// Here info is the state from before the comparison, so a later write that moves the times makes
// the stored stamp stale. A path with a line break is turned away because it would split its line
// in the record.
void TOwnFileRecord::Remember(const std::string& path, std::size_t index, const struct stat& info) {
    const std::time_t now = Clock ? Clock() : std::time(nullptr);
    if (Path.empty() || path.find('\n') != std::string::npos || !Settled(info.st_mtim, now) ||
        !Settled(info.st_ctim, now))
        return;
    // A full record takes no new paths but still updates those it has.
    if (!Entries.contains(path) && Entries.size() >= MaxRecordedFiles)
        return;
    TEntry entry{index, StampOf(info)};
    // A new slot starts with an empty stamp, which no real stamp equals, so a first entry is
    // always stored and marks the record as changed.
    auto& slot = Entries[path];
    if (slot.Index == entry.Index && slot.Stamp == entry.Stamp)
        return;
    slot = std::move(entry);
    Changed = true;
}

void TOwnFileRecord::Save() {
    if (!Changed)
        return;
    // Cleared before writing, so a failed save is not tried again until Remember stores something
    // new.
    Changed = false;
    std::string text = std::string(RecordHeader) + Version + '\n';
    for (const auto& [path, entry] : Entries)
        text += std::to_string(entry.Index) + ' ' + entry.Stamp + '\t' + path + '\n';
    // Written beside it and renamed over it: a reader sees the old record or the new.
    std::string temporary = Path + ".XXXXXX";
    // The temporary file lies in the record's own folder because rename can not move a file across
    // file systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    // The order matters: close runs even after a failed write, and rename is reached only when
    // both succeeded. Otherwise the temporary file is removed and the old record stays.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), Path.c_str()) != 0)
        ::unlink(temporary.c_str());
}

} // namespace qm
