#pragma once
// The archive's compression: a raw deflate stream (no zlib header) at level 9.
// One definition for the build-time tool that deflates the bundled files and
// for the packer, so both give the bytes a book would get either way.

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

// Deflates data into out; false when no compressor could be made (out of
// memory). libdeflate's level 9 takes about half zlib's time for the same
// level and writes a slightly smaller stream.
// Each thread keeps its compressor: making one sets up some 650 KB of
// tables, which took longer than deflating the pages of a small book.
inline bool RawDeflate(std::string_view data, std::string& out) {
    struct TFree {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local const std::unique_ptr<libdeflate_compressor, TFree> compressor(
        libdeflate_alloc_compressor(9));
    if (!compressor)
        return false;
    out.resize(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    const std::size_t written = libdeflate_deflate_compress(compressor.get(), data.data(),
                                                            data.size(), out.data(), out.size());
    out.resize(written);
    return written != 0; // the bound always fits; even an empty input gives a block
}

inline std::uint32_t Crc32(std::string_view data) {
    return libdeflate_crc32(0, data.data(), data.size());
}

} // namespace qm
