#pragma once
// Free-standing procedures shared by the whole program: paths and folders,
// names for files inside books, link decoding, text files and folder trees.
// All text is UTF-8. Folder paths handed around end with "/".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Receives the system's error text when a file cannot be written; the front
// ends show it to the user.
using TWriteErrorHandler = std::function<void(const std::string& message)>;

// --- Folders and paths ------------------------------------------------------

// Appends "/" unless the path already ends with it; an empty path stays empty.
std::string IncludeBackslash(std::string_view path);
std::string ProgramFolder();
std::string DocumentsFolder();
std::string SystemTempFolder();
std::string RegistryTempFolder();
std::string ExpandFirstVariable(std::string_view text);
std::string ToBackslashes(std::string_view text);
std::string ToSlashes(std::string_view text);
std::string StripQuoteBackslash(std::string_view text);
std::string StripQuoteSlash(std::string_view text);
bool IsExternalLink(std::string_view link);
bool IsExistingFile(std::string_view path);
bool IsSupportedSource(std::string_view path);
bool IsStyleSheetFile(std::string_view name);

// Path pieces by "/" and the last "." after it.
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path); // with its trailing "/"
std::string ExtractFileExt(std::string_view path);  // dot included, case kept
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

// --- Names ------------------------------------------------------------------

std::string SpacesToUnderscores(std::string_view text);
std::string Transliterate(std::string_view text);
std::string SafeFileName(std::string_view path);
std::string SafeFolderName(std::string_view folder);
std::string SafeRelativePath(std::string_view link);
std::string UniqueFileName(std::string_view path);
std::string UniqueFileNameWithExt(std::string_view path, std::string_view ext);
std::string UniqueFolderName(std::string_view path);
std::string RemoveForbiddenChars(std::string_view text);
std::string CapitalizeWords(std::string_view text);
std::string NewIdentifier();

// --- Links ------------------------------------------------------------------

std::string PercentDecode(std::string_view text);
std::string UrlDecode(std::string_view text);

// --- Files and folders ------------------------------------------------------

bool WriteTextFile(const std::string& path, std::string_view text,
                   const TWriteErrorHandler& onError = {});
bool ReadFileToString(const std::string& path, std::string& contents);
bool FindFileInFolder(std::string_view lowerName, const std::string& folder, bool recurse);
void ListStyleSheets(std::vector<std::string>& list, const std::string& folder, bool recurse);
bool DeleteFolderTree(const std::string& folder, bool clearAttributes, bool stopAtFirstFailure,
                      bool removeFolder);

} // namespace qm
