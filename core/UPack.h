#pragma once
// Packs a book's folder into its .epub archive.

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace qm {

// Called with the finished archive under its temporary name before it takes
// its final one; false abandons it as a failed write would.
using TPackCheck = std::function<bool(const std::string& temporaryPath)>;
// Called with a path before a book takes it; false when a book of the same
// run has it already, so that it is never written over.
using TNameClaim = std::function<bool(const std::string& epubPath)>;

// The paths the books of one run took; shared by the books built at once.
class TRunBookNames {
public:
    bool Claim(const std::string& epubPath) {
        std::lock_guard lock(Mutex);
        return Taken.insert(epubPath).second;
    }

private:
    std::mutex Mutex;
    std::set<std::string> Taken;
};

// Writes outputDir + epubName from the files below rootDir: "mimetype" first
// and stored, the rest deflated. The archive is written under a temporary
// name that names this process and renamed when complete: over an existing
// file of the name with replaceExisting, else to the first free one of name,
// name_1, name_2...; a name claim refuses is passed over either way. A name too long for the folder is shortened, keeping its
// extension. Returns the archive's full path, or empty text when nothing was
// written (noPack, or a failure, which is logged as "DoPack : " + the cause
// and leaves every existing file as it was).
std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting,
                   const TPackCheck& beforeRename = {}, const TNameClaim& claim = {});

} // namespace qm
