#include "core/UPack.h"

#include "app/CommonProc.h"
#include "app/WorkFolders.h"
#include "jobs/LogLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace qm {

namespace {

constexpr std::string_view MimetypeName = "mimetype";
// Readers look for these first; the rest follows in name order.
constexpr std::string_view LeadingEntries[] = {"META-INF/container.xml", "OEBPS/content.opf",
                                               "OEBPS/toc.ncx"};

struct TPackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Relative "/" names of every file below root except "mimetype", in archive order.
std::vector<std::string> ContentEntries(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc))
            continue;
        std::string name = it->path().lexically_relative(root).generic_string();
        if (name != MimetypeName)
            names.push_back(std::move(name));
    }
    if (ec)
        throw TPackError(root.string() + ": " + ec.message());
    std::sort(names.begin(), names.end());
    auto rank = [](const std::string& name) {
        auto at = std::find(std::begin(LeadingEntries), std::end(LeadingEntries), name);
        return at - std::begin(LeadingEntries);
    };
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return names;
}

struct TZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipDiscard>;

void AddFile(zip_t* archive, const fs::path& file, const std::string& name, bool store) {
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source)
        throw TPackError(zip_strerror(archive));
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw TPackError(zip_strerror(archive));
    }
    auto at = static_cast<zip_uint64_t>(index);
    int rc = store ? zip_set_file_compression(archive, at, ZIP_CM_STORE, 0)
                   : zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9);
    if (rc != 0)
        throw TPackError(zip_strerror(archive));
}

// Deflating a JPEG, PNG or GIF again gains nothing and costs most of the
// packing time of a book with pictures; they are stored as they are.
bool IsCompressedPicture(const std::string& name) {
    std::string ext = LowerAscii(ExtractFileExt(name));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif";
}

void WriteArchive(const std::string& target, const fs::path& root) {
    int errorCode = 0;
    TZipHandle archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &errorCode));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw TPackError(text);
    }
    std::error_code ec;
    if (fs::is_regular_file(root / MimetypeName, ec))
        AddFile(archive.get(), root / MimetypeName, std::string(MimetypeName), true);
    for (const auto& name : ContentEntries(root))
        AddFile(archive.get(), root / fs::path(name), name, IsCompressedPicture(name));
    // libzip writes no file at all for an empty archive.
    if (zip_get_num_entries(archive.get(), 0) == 0)
        throw TPackError(root.string() + ": no files to pack");
    // zip_close writes to a temporary file and renames it only on success.
    if (zip_close(archive.get()) != 0)
        throw TPackError(zip_strerror(archive.get()));
    archive.release();
}

// The longest name the folder takes; the temporary names must fit as well.
std::size_t NameLimit(const std::string& outputDir) {
    long limit = pathconf(outputDir.empty() ? "." : outputDir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// stem + suffix + ext cut to limit bytes at the end of the stem, never inside
// a UTF-8 character.
std::string FittedName(const std::string& stem, const std::string& suffix, const std::string& ext,
                       std::size_t limit) {
    std::size_t room = limit > suffix.size() + ext.size() ? limit - suffix.size() - ext.size() : 0;
    std::size_t cut = std::min(stem.size(), room);
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    return stem.substr(0, cut) + suffix + ext;
}

// Gives the finished archive a name of its own without ever replacing a file:
// the first of name, name_1, name_2... that is free at the moment of the rename.
std::string TakeFreeName(const std::string& temporary, const std::string& outputDir,
                         const std::string& stem, const std::string& ext, std::size_t limit) {
    constexpr unsigned long MaxNumber = 100000;
    for (unsigned long n = 0; n <= MaxNumber; ++n) {
        std::string target =
            outputDir +
            FittedName(stem, n == 0 ? std::string() : "_" + std::to_string(n), ext, limit);
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            throw TPackError(target + ": " + std::strerror(errno));
        // A file system without the flag still refuses a link over a file.
        if (link(temporary.c_str(), target.c_str()) == 0) {
            unlink(temporary.c_str());
            return target;
        }
        if (errno != EEXIST)
            throw TPackError(target + ": " + std::strerror(errno));
    }
    throw TPackError(outputDir + stem + ext + ": no free name");
}

// Removes the temporary archive unless it was given its final name.
class TTemporaryArchive {
public:
    explicit TTemporaryArchive(std::string path) : Path(std::move(path)) {}
    ~TTemporaryArchive() {
        if (!Path.empty())
            unlink(Path.c_str());
    }
    TTemporaryArchive(const TTemporaryArchive&) = delete;
    TTemporaryArchive& operator=(const TTemporaryArchive&) = delete;
    const std::string& Name() const { return Path; }
    void Published() { Path.clear(); }

private:
    std::string Path;
};

std::string Publish(TTemporaryArchive& archive, const std::string& outputDir,
                    const std::string& stem, const std::string& ext, std::size_t limit,
                    bool replaceExisting) {
    if (replaceExisting) {
        std::string target = outputDir + FittedName(stem, {}, ext, limit);
        struct stat st {};
        // Only a file is replaced; a folder of that name keeps it and the book
        // takes the next free name.
        if (lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (rename(archive.Name().c_str(), target.c_str()) != 0)
                throw TPackError(target + ": " + std::strerror(errno));
            archive.Published();
            return target;
        }
    }
    std::string target = TakeFreeName(archive.Name(), outputDir, stem, ext, limit);
    archive.Published();
    return target;
}

} // namespace

std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting,
                   const TPackCheck& beforeRename) {
    if (noPack)
        return {};
    const pid_t pid = getpid();
    const std::size_t extra = TemporaryArchiveExtraLength(pid);
    const std::size_t nameMax = NameLimit(outputDir);
    const std::size_t limit = nameMax > extra ? nameMax - extra : 1;
    const std::string ext = ExtractFileExt(epubName);
    const std::string stem = ChangeFileExt(epubName, "");
    try {
        TTemporaryArchive archive(outputDir +
                                  TemporaryArchiveName(FittedName(stem, {}, ext, limit), pid));
        // One left by an earlier process of the same id is nobody's any more.
        unlink(archive.Name().c_str());
        WriteArchive(archive.Name(), fs::path(rootDir));
        if (beforeRename && !beforeRename(archive.Name()))
            throw TPackError(archive.Name() + ": the archive was not finished");
        return Publish(archive, outputDir, stem, ext, limit, replaceExisting);
    } catch (const TPackError& e) {
        AddLogLine("DoPack : " + std::string(e.what()));
        return {};
    }
}

} // namespace qm
