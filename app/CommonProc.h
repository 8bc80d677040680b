#pragma once
// Free-standing procedures shared by the whole program: paths and folders,
// names for files inside books, link decoding, text files and folder trees.
// All text is UTF-8. Folder paths handed around end with "/".

#include "app/Result.h"

#include <functional>
#include <set>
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
// "%NAME%rest" → the environment value of NAME followed by rest; whatever
// precedes the first "%" is dropped; empty when there are not two "%".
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
bool SameTextAscii(std::string_view a, std::string_view b);

// --- Text -------------------------------------------------------------------

// Blanks and control characters: the bytes up to and including " ".
inline bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}
// Without blanks and control characters at either end.
std::string_view Trim(std::string_view text);
// Without any of chars at either end, for text whose other control
// characters are content.
std::string_view TrimChars(std::string_view text, std::string_view chars);
// One line: every run of white space (blanks, tabs, line breaks) becomes one
// blank, none at either end.
std::string CollapseBlanks(std::string_view text);

// --- Markup -----------------------------------------------------------------

// Appends the character at text[pos] as XML 1.0 text may hold it and returns
// the position after it. Characters XML forbids (C0 controls other than tab,
// LF and CR; U+FFFE, U+FFFF; encoded surrogates) are left out; a byte that
// starts no UTF-8 character becomes U+FFFD, so the reader sees that
// something was there.
std::size_t AppendXmlChar(std::string& out, std::string_view text, std::size_t pos);
// The text with every character passed through AppendXmlChar.
std::string XmlCharsOnly(std::string_view text);

// The escapers below also pass every other character through AppendXmlChar.

// &, <, > and " as references: the text is taken literally, for character
// data and quoted attribute values alike.
std::string EscapeXmlLiteral(std::string_view text);
// EscapeXmlLiteral for text that may hold references already: an & that
// starts a character reference or one of the five XML entities is kept, so
// escaped text is not escaped twice; &nbsp; becomes U+00A0.
std::string EscapeXml(std::string_view text);
// A value for a double-quoted attribute: &, < and " as references; tab, CR
// and LF as the spaces an XML reader would make of them; > stays.
void AppendXmlAttributeValue(std::string& out, std::string_view value);
// Only < and > as references, for text that is markup already and keeps its
// references as they are.
std::string EscapeTagBrackets(std::string_view text);

// --- Names ------------------------------------------------------------------

std::string SpacesToUnderscores(std::string_view text);
std::string Transliterate(std::string_view text);
// Transliterated name of at most 15 characters plus the extension, valid as a
// file name inside a book and as a link without escaping. Characters that
// would break a link or markup or that book containers do not allow in names
// (# % & ' " < > ? \ : * | [ ] { } ^ `, controls, blanks, private-use
// characters and non-characters) and bytes that are not UTF-8 become "_";
// the name never ends in "." ("." and ".." never come out).
std::string SafeFileName(std::string_view path);
// The same for a folder path; one trailing "/" is dropped, inner "/" kept.
std::string SafeFolderName(std::string_view folder);
// Decoded and made safe folder part, file part as it is; "/" separated.
// Callers reject paths that LeavesFolder finds.
std::string SafeRelativePath(std::string_view link);
// A relative reference that may lead out of its folder: absolute ("/" or
// "\\" first), a ".." segment ("/" or "\\" separated) or a NUL byte.
bool LeavesFolder(std::string_view path);
// The path itself, or the first of stem_1, stem_2, ... plus extension that no
// file, folder or link occupies.
std::string UniqueFileName(std::string_view path);
// The same, where `taken` says which names are in use besides those on disk.
std::string UniqueFileName(std::string_view path,
                           const std::function<bool(const std::string&)>& taken);
std::string UniqueFileNameWithExt(std::string_view path, std::string_view ext);
std::string UniqueFolderName(std::string_view path);
// The same, where `taken` says which names are in use besides those on disk.
std::string UniqueFolderName(std::string_view path,
                             const std::function<bool(const std::string&)>& taken);
// Makes the folder path, or path_1, path_2, ... at the first name nothing
// occupies, and returns it; the name is taken by its making, so two threads
// or processes never get the same one. Empty, with errno set, when a folder
// cannot be made there.
std::string MakeUniqueFolder(std::string_view path);
std::string RemoveForbiddenChars(std::string_view text);
std::string CapitalizeWords(std::string_view text);
// A random (version 4) GUID: 36 upper-case characters in groups 8-4-4-4-12.
std::string NewIdentifier();

// --- Links ------------------------------------------------------------------

// "%XX" becomes one byte, "+" a space; a "%" without two hex digits is kept.
std::string PercentDecode(std::string_view text);
// PercentDecode, read as UTF-8 when valid, else as Windows-1251.
std::string UrlDecode(std::string_view text);

// --- Files and folders ------------------------------------------------------

// The bytes as the whole file, created or emptied first. The reason of a
// failure is the path, " : " and the system's error text; errno still holds
// that error for callers that report by error code.
TResult WriteFileBytes(const std::string& path, std::string_view bytes);
// Creates the parent folder (one level), writes the text with every line break
// as LF and no final one added. False without a message when the folder
// cannot be made; false after onError(path and system error text) when the
// file cannot be written.
bool WriteTextFile(const std::string& path, std::string_view text,
                   const TWriteErrorHandler& onError = {});
// The bytes WriteTextFile writes for text: each CR or CR LF becomes LF. Text
// without a CR comes back as it is, without a copy.
std::string TextFileBytes(std::string text);
// The whole file, byte for byte.
bool ReadFileToString(const std::string& path, std::string& contents);
// At most `most` bytes from the start of the file, fewer when it is shorter.
bool ReadFileHead(const std::string& path, std::size_t most, std::string& bytes);
bool FindFileInFolder(std::string_view lowerName, const std::string& folder, bool recurse);
// The lower-case names of the files in the folder (and below it with
// `recurse`, never through a linked folder): one walk for many questions.
std::set<std::string> FileNamesInFolder(const std::string& folder, bool recurse);
// Appends folder/name of each ".css" file in enumeration order; with recurse
// sub-folders are descended where met.
void ListStyleSheets(std::vector<std::string>& list, const std::string& folder, bool recurse);
// Deletes the folder's contents (and the folder itself with removeFolder).
// clearAttributes grants the owner rights first so read-only trees go too;
// links are removed, never followed. False when anything stayed behind.
bool DeleteFolderTree(const std::string& folder, bool clearAttributes, bool stopAtFirstFailure,
                      bool removeFolder);

} // namespace qm
