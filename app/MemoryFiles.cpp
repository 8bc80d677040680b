/*
 * Holds files in memory under normalized paths, up to a byte budget, until Take hands them all
 * over and frees the budget. A mutex guards the shared map and the count.
 */
#include "app/MemoryFiles.h"

#include <filesystem>
#include <utility>

namespace qm {

namespace {

// One spelling per path: "a//b" and "a/./b" are the same file.
std::string Key(std::string_view path) {
    return std::filesystem::path(path).lexically_normal().generic_string();
}

} // namespace

bool TMemoryFiles::Put(const std::string& path, std::string&& bytes) {
    std::string key = Key(path);
    std::lock_guard lock(Mutex);
    // The first bytes stored under a path stay; a second Put reports success and drops nothing
    // into the map.
    if (Files.contains(key))
        return true;
    // Used never exceeds Budget, so the subtraction can not wrap.
    if (bytes.size() > Budget - Used)
        return false;
    Used += bytes.size();
    Files.emplace(std::move(key), std::move(bytes));
    return true;
}

bool TMemoryFiles::Has(const std::string& path) const {
    return Find(path) != nullptr;
}

// The pointer outlives the lock: later Puts leave map elements in place, but Take ends its
// validity.
const std::string* TMemoryFiles::Find(const std::string& path) const {
    std::lock_guard lock(Mutex);
    const auto held = Files.find(Key(path));
    return held == Files.end() ? nullptr : &held->second;
}

bool TMemoryFiles::HasBelow(std::string_view folder) const {
    std::string prefix = Key(folder);
    if (!prefix.ends_with('/'))
        prefix += '/';
    std::lock_guard lock(Mutex);
    const auto first = Files.lower_bound(prefix);
    return first != Files.end() && first->first.starts_with(prefix);
}

std::map<std::string, std::string> TMemoryFiles::Take() {
    std::lock_guard lock(Mutex);
    std::map<std::string, std::string> taken;
    for (auto& [path, bytes] : Files)
        taken.emplace(path, std::move(bytes));
    Files.clear();
    Used = 0;
    return taken;
}

} // namespace qm
