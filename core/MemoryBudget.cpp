#include "core/MemoryBudget.h"

#include "app/CommonProc.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qm {

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
// Measured peaks are about eight times the source plus the program itself;
// the margin covers pages heavier in markup than the books measured.
constexpr std::uint64_t PeakFactor = 10;
constexpr std::uint64_t BaseNeed = 64 * MiB;
// A zipped book is read whole after it is inflated; text deflates about
// four to one.
constexpr std::uint64_t ZipFactor = 5;

std::string Megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + MiB - 1) / MiB) + " MB";
}

} // namespace

std::uint64_t ConversionMemoryNeed(std::uint64_t sourceBytes) {
    return BaseNeed + sourceBytes * PeakFactor;
}

std::optional<std::uint64_t> AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kilobytes = 0;
        if (fields >> key >> kilobytes && key == "MemAvailable:")
            return kilobytes * 1024;
    }
    return std::nullopt;
}

std::string MemoryRefusal(std::uint64_t sourceBytes, std::uint64_t availableBytes) {
    const std::uint64_t need = ConversionMemoryNeed(sourceBytes);
    if (need <= availableBytes)
        return {};
    return "converting it needs about " + Megabytes(need) + " of memory and only " +
           Megabytes(availableBytes) +
           " are free; close other programs or convert it on a larger machine";
}

std::string SourceMemoryProblem(const std::string& path) {
    std::error_code error;
    std::uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        return {};
    if (LowerAscii(ExtractFileExt(path)) == ".zip")
        size *= ZipFactor;
    const std::optional<std::uint64_t> available = AvailableMemory();
    return available ? MemoryRefusal(size, *available) : std::string();
}

} // namespace qm
