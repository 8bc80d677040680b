#pragma once
// FictionBook 2 sources (.fb2, or the first .fb2 inside a .zip): the book's
// text decoded to UTF-8, its embedded pictures, the XHTML working page and
// the metadata of its description.

#include "app/MemoryFiles.h"
#include "app/Result.h"
#include "markup/HTMLPars.h"
#include "markup/UHTMLParsProc.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One embedded picture.
struct TBinaryObj {
    std::string ContentType;
    std::string Id;
    // A plain file name, unique within its book; never a path.
    std::string ImageFileName;
    // The picture in Base64, possibly spread over several lines.
    std::string Base64Text;
};

// Metadata read from the description.
struct TFBHeadInfo {
    bool HasText = false; // the source yielded any text at all
    std::string BookTitle;
    std::string Authors; // "last first middle", authors separated by "; "
    std::string BookLang = "en";
    std::string Annotation;
    std::string CoverImageName; // a plain file name
    std::string CoverImageBase64;
    std::string DocumentId; // <document-info><id>, trimmed
};

// Entries and files larger than this are refused with a log line.
inline constexpr std::size_t MaxFictionBookSize = 256u * 1024u * 1024u;

// The book's text in UTF-8 with CR LF after every line; empty for any other
// extension, or when nothing could be read (the log says why).
std::string ReadFictionBookText(const std::string& path);

// Where reading a FictionBook reports trouble: log lines naming the book as
// Name (the user's source, not a working copy), or none at all.
struct TFictionBookLog {
    std::string Name;
    bool Quiet = false;
    // Where the lines are kept instead, when given.
    std::vector<std::string>* Held = nullptr;
    void Add(const std::string& line) const;
};

std::string ReadFictionBookText(const std::string& path, const TFictionBookLog& log);

// ReadFictionBookText over bytes already read; path only names the book in the log.
std::string FictionBookTextOf(const std::string& path, std::string_view bytes);
std::string FictionBookTextOf(std::string_view bytes, const TFictionBookLog& log);

// Takes the binary elements out of the text into binaries; returns the rest.
std::string ExtractFb2Binaries(TStyleTable& styles, std::vector<TBinaryObj>& binaries,
                               std::string_view text);

// Rewrites the FictionBook vocabulary as the XHTML working page. Pictures are
// referred to as the image folder's name, "/", their ImageFileName.
std::string ConvertFb2Body(TStyleTable& styles, TTagStack& stack,
                           const std::vector<TBinaryObj>& binaries, std::string_view text,
                           const std::string& imageFolder);

// Both steps above: the working page of a book's text, its pictures appended to binaries.
std::string FictionBookPage(std::string_view text, const std::string& imageFolder,
                            std::vector<TBinaryObj>& binaries);

// Reads text, or the file at path when text is null.
TFBHeadInfo ReadFictionBookHead(const std::string& path, const std::string* text = nullptr);

// The book's bytes as stored: the file, or the first .fb2 entry of a .zip.
// False, with a log line, when they cannot be read.
bool ReadFictionBookBytes(const std::string& path, std::string& bytes, const TFictionBookLog& log);
// The head of the book these bytes hold, as ReadFictionBookHead reads it.
TFBHeadInfo FictionBookHeadOf(std::string_view bytes, const TFictionBookLog& log);

// Decodes one picture into folder/ImageFileName. False, with a log line, when
// nothing usable decodes or the file cannot be written.
// The log names the picture after sourceName when given, else after folder.
bool WriteBinaryFile(const TBinaryObj& binary, const std::string& folder,
                     const std::string& sourceName = {});

// Whether an XML declaration tag leaves the text in UTF-8 (no encoding, or
// encoding "utf-8").
bool IsUtf8Declared(const THTMLItem& tag);

// Converts a working .fb2 or .zip into the page beside it (same name, ".htm")
// and its pictures into the folder of the same name. Fails when no text could
// be read or the page cannot be written; a picture that cannot be written
// only costs a log line.
TResult ConvertFictionBook(const std::string& workingPath, const std::string& sourceName = {});

// The working page of a book's decoded text (ReadFictionBookText's form), lines
// ended CR LF; its pictures are written into imageFolder, which the page names.
// name is the book in the log. Fails when the text is empty. With folderReady,
// that is asked first, only when there are pictures to write; when it says
// no, the pictures are left out with a log line. With held, the pictures are
// held there instead as far as its budget goes, and a folder is asked for only
// for the rest.
TResultOf<std::string> FictionBookWorkingPage(std::string_view text, const std::string& imageFolder,
                                              const std::string& name,
                                              const std::function<bool()>& folderReady = {},
                                              TMemoryFiles* held = nullptr);

} // namespace qm
