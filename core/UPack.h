#pragma once
// Packs a book's folder into its .epub archive.

#include <functional>
#include <string>

namespace qm {

// Called with the finished archive under its temporary name before it takes
// its final one; false abandons it as a failed write would.
using TPackCheck = std::function<bool(const std::string& temporaryPath)>;

// Writes outputDir + epubName from the files below rootDir: "mimetype" first
// and stored, the rest deflated. The archive is written under a temporary
// name that names this process and renamed when complete: over an existing
// file of the name with replaceExisting, else to the first free one of name,
// name_1, name_2... A name too long for the folder is shortened, keeping its
// extension. Returns the archive's full path, or empty text when nothing was
// written (noPack, or a failure, which is logged as "DoPack : " + the cause
// and leaves every existing file as it was).
std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting,
                   const TPackCheck& beforeRename = {});

} // namespace qm
