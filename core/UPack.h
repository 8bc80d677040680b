#pragma once
// Packs a book's folder into its .epub archive.

#include "resources/EmbeddedResources.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qm {

// Called with the finished archive under its temporary name before it takes
// its final one; false abandons it as a failed write would.
using TPackCheck = std::function<bool(const std::string& temporaryPath)>;
// Called with a path before a book takes it; false when a book of the same
// run has it already, so that it is never written over.
using TNameClaim = std::function<bool(const std::string& epubPath)>;

// The paths the books of one run took; shared by the books built at once.
// Books are numbered from 1 in source order. A book that claims a path waits
// while an earlier book that has not taken its own may still want that one
// (it has not said which it means to take, or means this one), so that of
// two books of one name the earlier source gets the plain name.
class TRunBookNames {
public:
    void Intend(std::size_t book, const std::string& epubPath) {
        std::lock_guard lock(Mutex);
        Intended[book] = epubPath;
        Changed.notify_all();
    }

    bool Claim(const std::string& epubPath, std::size_t book = 0) {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] { return book == 0 || !EarlierMayWant(epubPath, book); });
        if (!Taken.insert(epubPath).second)
            return false;
        SettleLocked(book);
        return true;
    }

    // The book takes no path (further): it was written, failed or stopped.
    void Settle(std::size_t book) {
        std::lock_guard lock(Mutex);
        SettleLocked(book);
    }

private:
    bool EarlierMayWant(const std::string& epubPath, std::size_t book) const {
        for (std::size_t earlier = FirstOpen; earlier < book; ++earlier) {
            if (Settled.count(earlier))
                continue;
            const auto intended = Intended.find(earlier);
            if (intended == Intended.end() || intended->second == epubPath)
                return true;
        }
        return false;
    }

    void SettleLocked(std::size_t book) {
        if (book == 0)
            return;
        Settled.insert(book);
        Intended.erase(book);
        while (Settled.count(FirstOpen))
            Settled.erase(FirstOpen++);
        Changed.notify_all();
    }

    std::mutex Mutex;
    std::condition_variable Changed;
    std::set<std::string> Taken;
    std::set<std::size_t> Settled;
    std::map<std::size_t, std::string> Intended;
    std::size_t FirstOpen = 1; // the earliest book not yet settled
};

// Writes outputDir + epubName from the files below rootDir: "mimetype" first
// and stored, the rest deflated. The archive is written under a temporary
// name that names this process and renamed when complete: over an existing
// file of the name with replaceExisting, else to the first free one of name,
// name_1, name_2...; a name claim refuses is passed over either way. A name too long for the folder
// is shortened, keeping its extension. Returns the archive's full path, or empty text when nothing
// was written (noPack, or a failure, which is logged as "DoPack : " + the cause and leaves every
// existing file as it was).
// A file of the book that is one of the program's own, byte for byte, and
// is packed from its built-in form without being on disk: its "/" name below
// the packed folder.
struct TBundledEntry {
    std::string Name;
    const TPreDeflated* File = nullptr;
};

// A file of the book that was never written into the packed folder, only
// held in memory: its "/" name below that folder and its bytes. It takes the
// place of a file of that name on disk; the packer frees the bytes as soon as
// they are deflated. A held mimetype goes first and stored, as one on disk
// would. A book held whole needs no folder on disk at all.
struct THeldEntry {
    std::string Name;
    std::string Bytes;
};

std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting,
                   const TPackCheck& beforeRename = {}, const TNameClaim& claim = {},
                   const std::vector<TBundledEntry>& bundled = {},
                   std::vector<THeldEntry> held = {});

} // namespace qm
