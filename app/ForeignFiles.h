#pragma once
// Files a source only names (a picture of a saved site reached through "..",
// a style sheet's picture, font or imported sheet): read whole, and only when
// they are what they must be, so that nothing else can ever enter a book.

#include "app/PictureHeader.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// PictureOrFont: a picture, else a font under the font cap; one read for a
// style sheet's url, which may name either.
enum class TForeignKind { Picture, StyleSheet, Font, PictureOrFont };

inline constexpr std::uintmax_t MaxForeignPictureSize = 50u * 1024u * 1024u;
inline constexpr std::uintmax_t MaxForeignStyleSheetSize = 4u * 1024u * 1024u;
inline constexpr std::uintmax_t MaxForeignFontSize = 32u * 1024u * 1024u;

struct TForeignFile {
    // Why the file stays out; empty when it was read.
    std::string Refusal;
    std::string Bytes;
    // The extension its bytes call for: ".jpg", ".png", ".gif", ".css", ".ttf",
    // ".otf", ".woff" or ".woff2".
    std::string Extension;
    std::optional<TPictureKind> Picture;
};

// Reads the file path reaches after every link is followed, when it is a
// regular file outside the kernel's own file systems, below the size cap of
// its kind and of that kind by its bytes: a picture by its JPEG, PNG or GIF
// signature, a font by its TrueType, OpenType or WOFF signature, a style
// sheet as text without NUL bytes.
TForeignFile ReadForeignFile(const std::string& path, TForeignKind kind);

// Which of `known` the file path reaches is, byte for byte, under the checks
// of ReadForeignFile: compared a block at a time, never copied whole, for the
// program's own files a user has left as they are.
struct TForeignMatch {
    // Why the file stays out; empty when it could be read.
    std::string Refusal;
    // The index into `known`; none when the file is none of them.
    std::optional<std::size_t> Index;
    std::string Extension;
    std::optional<TPictureKind> Picture;
};

// Files found byte for byte to be one of the program's own, remembered from
// one run to the next by what the file system says of each: while a file's
// device, inode, size and modification and change times stay as they were,
// nobody has written it, and it is not read and compared again. Only a file
// whose times are some seconds old is remembered, so that a write within the
// file system's time step cannot go unseen.
class TOwnFileRecord {
public:
    // Seconds since the epoch; the system's clock unless a test sets another.
    using TClock = std::function<std::time_t()>;
    // The record kept in `path`; `version` names the set of own files, and a
    // record of another set is not used. A record that can not be read is empty.
    TOwnFileRecord(std::string path, std::string version, TClock clock = {});
    // Which of `own` the file `path` reaches was, if it is still that file.
    std::optional<std::size_t> Find(const std::string& path,
                                    std::span<const std::string_view> own) const;
    void Remember(const std::string& path, std::size_t index, const struct stat& info);
    // Writes the record when it learned a file; a failure leaves the old one.
    void Save();

private:
    struct TEntry {
        std::size_t Index = 0;
        std::string Stamp;
    };
    std::string Path;
    std::string Version;
    TClock Clock;
    std::map<std::string, TEntry> Entries;
    bool Changed = false;
};

// With `record`, a file it knows is taken without being read, and one found
// to match is remembered there.
TForeignMatch MatchForeignFile(const std::string& path, TForeignKind kind,
                               std::span<const std::string_view> known,
                               TOwnFileRecord* record = nullptr);

// A picture's kind by its signature alone.
std::optional<TPictureKind> PictureKindOf(std::string_view firstBytes);

// The extension to name a picture of that kind by: `name`'s own when it
// already fits, else the kind's.
std::string PictureNameFor(std::string_view name, TPictureKind kind);

} // namespace qm
