#pragma once
// Reading a .docx ourselves: the package's parts become the same HTML page,
// with its pictures beside it, that the word processor writes for it.

#include "app/MemoryFiles.h"
#include "markup/SourceMetadata.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

enum class TDocxStatus {
    Written,
    Protected,          // encrypted with a password: nobody can read it here
    Damaged,            // not a package this reader can read; the word processor may
    NeedsWordProcessor, // readable, but holds what only the word processor converts
};

struct TDocxOutcome {
    TDocxOutcome() = default;
    TDocxOutcome(TDocxStatus status, std::string reason)
        : Status(status), Reason(std::move(reason)) {}

    TDocxStatus Status = TDocxStatus::Written;
    std::string Reason; // why it was not written, in words for the user
    // What a document written says of itself (its core properties, its
    // default language), as its page's head carries it.
    TSourceMetadata Meta;
    explicit operator bool() const { return Status == TDocxStatus::Written; }
};

// A part of the package by its name (no leading "/"); nullopt when the
// package has no such part or it is larger than a part may be.
using TPartReader = std::function<std::optional<std::string>(const std::string& name)>;

struct TDocxReadOptions {
    // Stores the bytes of the picture part and returns the file name the page
    // refers to; empty when it could not be stored. Called once per part.
    std::function<std::string(const std::string& part, const std::string& extension,
                              const std::string& bytes)>
        StorePicture;
    // Windows metafiles, which readers cannot show: left out with a log line
    // instead of asking for the word processor.
    bool LeaveOutMetafiles = false;
};

// The page for the package's main document, or why there is none. Trouble
// that costs part of the document (a picture left out) goes to the log.
TDocxOutcome ReadDocxParts(const TPartReader& parts, const TDocxReadOptions& options,
                           std::string& html);

// The .docx file as an HTML page in `html`, handed over rather than written:
// its pictures go beside htmlPath, under lower-case names unique in that
// folder, which the page refers to. With folderReady, that is asked first,
// once, when a picture is to be written; when it says no, the pictures are
// left out as any picture that can not be stored. With held, the pictures are
// held there instead, and no folder is asked for.
TDocxOutcome ConvertDocxToHtml(const std::string& source, const std::string& htmlPath,
                               std::string& html, bool leaveOutMetafiles = false,
                               const std::function<bool()>& folderReady = {},
                               TMemoryFiles* held = nullptr);

// A .docx this reader takes on: a zip package, or an encrypted one it
// refuses with that reason. Others (a binary document, an RTF or a page under
// the name) go to the word processor.
bool IsOwnDocx(const std::string& path);

// The default language of the document's text (w:lang of the style
// defaults) as written there, or empty.
std::string DocxDefaultLanguage(const TPartReader& parts);

} // namespace qm
