#pragma once
// Style sheets and their fonts inside a book: the link lines that replace
// "#linkrel#", copying the chosen style sheets and the fonts they name from
// the templates folder into OEBPS, and the url scanner behind it.

#include "core/UTemplates.h"

#include "core/UPack.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One line per non-empty style sheet entry: the link template's first
// non-empty line with "#pagestyle#" replaced by the entry's file name.
// Lines are joined with "\n"; an empty entry starts the count afresh, so the
// line after it carries no leading break.
std::string StyleLinks(const std::string& linkTemplatePath, const std::vector<std::string>& cssList,
                       const TRestoreTemplate& restore);

// Copies the style sheets of `cssList` (taken by file name from
// `templatesDir`) and the fonts they reference (from `templatesDir` +
// "fonts/") into `oebpsDir`, calling `addManifestItem` with the full path of
// each file copied. A sheet's relative urls name files beside it, or, for a
// sheet `sheetFolders` names, in the folder it gives. Existing targets are
// left alone and not registered again, so repeated calls are harmless. All
// folders end with "/".
// With `inMemory`, a font that is one of the program's own byte for byte is
// not written: it is registered and listed there (its full path) for the
// packer to take from its built-in form. With `writeSheet`, the sheets go to
// it (full path and text) instead of being written; with `writeFile`, so do
// the other files written (pictures, fonts not held), which it must put on
// disk, its folders included.
// The fonts folder's record of the files in it found to be the program's
// own (see TOwnFileRecord), kept when `inMemory` is given.
inline constexpr std::string_view OwnFileRecordName = ".quillmint-own-files";
using TSheetWriter = std::function<bool(const std::string& path, std::string text)>;
using TFileWriter = std::function<bool(const std::string& path, std::string_view bytes)>;
void CopyStylesAndFonts(const std::vector<std::string>& cssList, const std::string& templatesDir,
                        const std::string& oebpsDir,
                        const std::function<void(const std::string& path)>& addManifestItem,
                        const std::map<std::string, std::string>& sheetFolders = {},
                        std::vector<TBundledEntry>* inMemory = nullptr,
                        const TSheetWriter& writeSheet = {}, const TFileWriter& writeFile = {});

// Appends the url values of every style sheet of `cssList` that exists in
// `templatesDir` (by file name).
void CollectFontUrls(const std::vector<std::string>& cssList, const std::string& templatesDir,
                     std::vector<std::string>& fontList);

// Appends the url values of one style sheet, in the order found; a value
// repeats for every further line of its block.
void ScanCssUrls(const std::string& cssPath, std::vector<std::string>& fontList);
// The same over a style sheet's text.
void ScanCssUrlsInText(std::string_view contents, std::vector<std::string>& fontList);

// Removes comments from one line; `depth` carries an open comment over to the
// next line. `output` receives what stays of the line.
void StripCssComments(std::string_view line, std::string& output, int& depth);

// Drops the first "<!--" and "-->" and an inline comment of one piece.
std::string CleanCssPiece(std::string_view text);

} // namespace qm
