#pragma once
// Pictures of a page on their way into the book: found in the working folder,
// scaled down to the job's limits when asked to, written below the book's
// content folder and registered with the package.

#include "core/UPackage.h"
#include "core/UePubTypes.h"
#include "markup/HTMLPars.h"
#include "markup/UHTMLParsProc.h"

#include <cstdint>
#include <string>
#include <utility>

namespace vips {
class VImage;
}

namespace qm {

struct TImageOptions {
    bool ResizeImages = true;
    std::int32_t MaxImageWidth = 500;
    std::int32_t MaxImageHeight = 700;
};

enum class TImageFormat { Jpeg, Png, Gif };

// Starts the image library once per process; safe from any thread. Every
// function below calls it itself.
void EnsureImageLibrary();

// The size of a w x h picture scaled into maxW x maxH with its aspect ratio
// kept; the side with the larger relative excess is pinned to its limit and
// the other is rounded half to even. A limit of 0 or less leaves that side
// unlimited.
std::pair<std::int32_t, std::int32_t> FitImageSize(std::int32_t w, std::int32_t h,
                                                   std::int32_t maxW, std::int32_t maxH);

// Puts the picture an img tag names into the book. dirs.FromDir is the
// working folder and dirs.ToDir the book's content folder, both without a
// trailing "/". Every trouble goes to the log; nothing is thrown.
TResizedImage ProcessPageImage(const THTMLItem& tag, const TwoDirs& dirs,
                               const TImageOptions& options, TPackage& package);

// One attempt at a working picture: reports its size when it needs no
// scaling (FileName is then `path` itself), else scales it and saves it into
// the book (FileName is the book file). FileName stays empty on failure.
// plain picks a quick nearest-neighbour scaling for a last attempt.
TResizedImage ResizeImageFile(const std::string& path, TImageFormat format, const TwoDirs& dirs,
                              const TImageOptions& options, TPackage& package, bool plain);

// Encodes the picture into the book path of workingPath and registers it.
// The path written, or empty when nothing was written.
std::string SaveImageIntoBook(const vips::VImage& image, TImageFormat format,
                              const std::string& workingPath, const TwoDirs& dirs,
                              TPackage& package);

// Copies the working file into the book byte for byte unless a file is there
// already, and registers the book path when the file is there.
void CopyImageIntoBook(const std::string& workingPath, const TwoDirs& dirs, TPackage& package);

} // namespace qm
