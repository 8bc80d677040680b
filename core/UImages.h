#pragma once
// Pictures of a page on their way into the book: found in the working folder,
// scaled down to the job's limits when asked to, written below the book's
// content folder and registered with the package.

#include "app/MemoryFiles.h"
#include "app/PictureHeader.h"
#include "core/PictureCodec.h"
#include "core/UPackage.h"
#include "core/UePubTypes.h"
#include "markup/HTMLPars.h"
#include "markup/UHTMLParsProc.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm {

struct TImageOptions {
    bool ResizeImages = true;
    std::int32_t MaxImageWidth = 500;
    std::int32_t MaxImageHeight = 700;
    // A picture claiming more pixels stays out of the book undecoded; 0 or
    // less means DefaultMaxPicturePixels.
    std::int64_t MaxPicturePixels = DefaultMaxPicturePixels;
    // Pictures held in memory by their working paths, looked for before the
    // working folder; none: only the working folder.
    const TMemoryFiles* Working = nullptr;
    // Where the book's pictures go, by their book paths; none, or none left
    // in its budget: below the book's folder on disk, which FolderReady, when
    // given, makes ready first (from any thread).
    TMemoryFiles* Held = nullptr;
    const std::function<bool()>* FolderReady = nullptr;
};

using TImageFormat = TPictureKind;

// What became of each working picture of a book, by its working path.
using TPictureResults = std::unordered_map<std::string, TResizedImage>;

struct TPictureModule {
    // Null when the module could not be loaded.
    TPictureCodec* Codec = nullptr;
    // Why not, naming each place it was looked for.
    std::string Error;
};

// The picture codec, loaded on the first call that needs one and kept for the
// life of the process; safe from any thread. The module is looked for beside
// the running program, then where an install puts it relative to the program
// (../lib/<multiarch>/quillmint on Debian), then in the build
// tree; QUILLMINT_PICTURE_MODULE_DIR, when set, is the only place looked in.
const TPictureModule& PictureModule();

// Keeps the picture library to the JPEG, PNG and GIF codecs built into it.
// At its start it loads every add-on module found below $VIPSHOME (PDF,
// HEIF, JPEG XL, slide and ImageMagick loaders): most of its start-up time
// and a wide surface, none of which a book's pictures need. VIPSHOME is
// pointed at the running program's folder, which holds no such modules.
// setenv is safe only before the process starts any thread.
void ConfinePictureLibrary();

// The size of a w x h picture scaled into maxW x maxH with its aspect ratio
// kept; the side with the larger relative excess is pinned to its limit and
// the other is rounded half to even. A limit of 0 or less leaves that side
// unlimited.
std::pair<std::int32_t, std::int32_t> FitImageSize(std::int32_t w, std::int32_t h,
                                                   std::int32_t maxW, std::int32_t maxH);

// Why a picture with this header must stay out of the book: it has no valid
// header, or it claims more than maxPixels (see TImageOptions). Empty when it
// may go in.
std::string PictureRefusal(const std::optional<TPictureHeader>& header, std::int64_t maxPixels);

// Puts the picture an img tag of `page` names into the book. dirs.FromDir is
// the working folder and dirs.ToDir the book's content folder, both without a
// trailing "/". The picture's header is judged before anything decodes it; a
// picture refused by it is left out with one log line and no further attempt.
// Every trouble goes to the log; nothing is thrown.
// With `done`, a working picture met before is not looked at again: its
// earlier result is given (and nothing is logged again).
TResizedImage ProcessPageImage(const THTMLItem& tag, std::string_view page, const TwoDirs& dirs,
                               const TImageOptions& options, TPackage& package,
                               TPictureResults* done = nullptr);

// Scales, on every core, the pictures the img tags of a page will ask for,
// and writes each where ProcessPageImage then finds it ready. Only a picture
// that passes every check and scales without a word from the library is
// done here; anything else is left to ProcessPageImage, which reports it.
// The books built at the same time share one pool of threads, as many as
// the machine has cores.
void PrescalePagePictures(const std::vector<const THTMLItem*>& imgTags, const TwoDirs& dirs,
                          const TImageOptions& options);

// The value of a page tag's style attribute once the pictures its urls name
// are in the book (copied as they are, judged like those of img tags); a
// declaration whose picture cannot go in is dropped with a log line. Nothing
// when the tag has no style naming a url.
TNewStyle ProcessPageStyle(const THTMLItem& tag, std::string_view page, const TwoDirs& dirs,
                           const TImageOptions& options, TPackage& package);

// One attempt at a working picture: reports its size when it needs no
// scaling (FileName is then `path` itself; nothing is decoded), else scales it
// and saves it into the book (FileName is the book file). FileName stays
// empty on failure; Refused is set when the header rules the picture out.
// plain picks a quick nearest-neighbour scaling for a last attempt.
TResizedImage ResizeImageFile(const std::string& path, TImageFormat format, const TwoDirs& dirs,
                              const TImageOptions& options, TPackage& package, bool plain);

// Copies the working file into the book byte for byte unless a file is there
// already, and registers the book path when the file is there.
void CopyImageIntoBook(const std::string& workingPath, const TwoDirs& dirs, TPackage& package,
                       const TImageOptions& options = {});

} // namespace qm
