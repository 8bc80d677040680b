#pragma once
// Packs a book's folder into its .epub archive.

#include <string>

namespace qm {

// Writes outputDir + epubName (or the next free numbered name; with
// replaceExisting an existing file of that name is deleted first) from the
// files below rootDir: "mimetype" first and stored, the rest deflated.
// Returns the archive's full path, or empty text when nothing was written
// (noPack, or a failure, which is logged as "DoPack : " + the cause).
std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting);

} // namespace qm
