#include "core/UPack.h"

#include "app/CommonProc.h"
#include "jobs/LogLines.h"

#include <zip.h>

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

} // namespace

std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting) {
    if (noPack)
        return {};
    std::string target = outputDir + epubName;
    std::error_code ec;
    if (replaceExisting && fs::is_regular_file(target, ec))
        fs::remove(target, ec); // a file that stays gets the next free name below
    target = UniqueFileName(target);
    try {
        WriteArchive(target, fs::path(rootDir));
    } catch (const TPackError& e) {
        AddLogLine("DoPack : " + std::string(e.what()));
        return {};
    }
    return target;
}

} // namespace qm
