#pragma once
// Files one step of a conversion hands to the next in memory, by the path they
// would have had on disk, instead of writing them to be read back.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qm {

// Safe from any thread. A file once put stays as it was until Take, so the
// bytes Find gives stay valid while other threads put further files. Paths
// are taken in their lexically normal form.
class TMemoryFiles {
public:
    // The first file put at a path stays.
    void Put(const std::string& path, std::string bytes);
    bool Has(const std::string& path) const;
    // Null when none is held there.
    const std::string* Find(const std::string& path) const;
    // Whether a file is held anywhere below the folder.
    bool HasBelow(std::string_view folder) const;
    // Every file held, by path; none is held after.
    std::map<std::string, std::string> Take();

private:
    mutable std::mutex Mutex;
    std::map<std::string, std::string, std::less<>> Files;
};

} // namespace qm
