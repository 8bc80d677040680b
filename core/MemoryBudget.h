#pragma once
// Whether the machine can afford to convert a source: the text of a book is
// held in memory a few times over while it is converted, so a huge source on
// a small machine would push everything else into swap.

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// Bytes of memory converting a source of sourceBytes may take at its peak.
std::uint64_t ConversionMemoryNeed(std::uint64_t sourceBytes);

// What the kernel says can still be used without swapping ("MemAvailable").
std::optional<std::uint64_t> AvailableMemory();

// Why a source of sourceBytes is not converted with availableBytes free, or
// empty when it may be.
std::string MemoryRefusal(std::uint64_t sourceBytes, std::uint64_t availableBytes);

// MemoryRefusal for the file at path with the memory free now; empty when
// either cannot be told.
std::string SourceMemoryProblem(const std::string& path);

} // namespace qm
