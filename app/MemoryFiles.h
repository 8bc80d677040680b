#pragma once
// Files one step of a conversion hands to the next in memory, by the path they
// would have had on disk, instead of writing them to be read back.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qm {

// Safe from any thread. A file once put stays as it was until Take, so the
// bytes Find gives stay valid while other threads put further files. Paths
// are taken in their lexically normal form. Up to a budget of bytes: a book
// of many large pictures holds only the first of them, and its caller writes
// the rest to disk.
class TMemoryFiles {
public:
    explicit TMemoryFiles(std::uint64_t budget = DefaultBudget) : Budget(budget) {}

    // What a book's pictures may take in memory, on either side of the builder.
    static constexpr std::uint64_t DefaultBudget = std::uint64_t{128} << 20;

    // False, with the bytes left as they were, when they would go beyond the
    // budget. The first file put at a path stays (true, the bytes dropped).
    bool Put(const std::string& path, std::string&& bytes);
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
    std::uint64_t Budget;
    std::uint64_t Used = 0;
};

} // namespace qm
