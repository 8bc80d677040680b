#pragma once
// The archive's compression: a raw deflate stream (no zlib header) at level 9.
// One definition for the build-time tool that deflates the bundled files and
// for the packer, so both give the bytes a book would get either way.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Deflates data into out; false when zlib fails (out of memory).
inline bool RawDeflate(std::string_view data, std::string& out) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&stream, data.size()));
    // zlib counts in uInt; larger inputs go through in pieces.
    constexpr std::size_t Piece = 1u << 30;
    std::size_t in = 0, written = 0;
    int rc = Z_OK;
    do {
        std::size_t inPiece = std::min(Piece, data.size() - in);
        std::size_t outPiece = std::min(Piece, out.size() - written);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in));
        stream.avail_in = static_cast<uInt>(inPiece);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        stream.avail_out = static_cast<uInt>(outPiece);
        rc = deflate(&stream, in + inPiece == data.size() ? Z_FINISH : Z_NO_FLUSH);
        in += inPiece - stream.avail_in;
        written += outPiece - stream.avail_out;
        if (written == out.size() && rc != Z_STREAM_END)
            out.resize(out.size() + 4096);
    } while (rc == Z_OK || rc == Z_BUF_ERROR);
    deflateEnd(&stream);
    out.resize(written);
    return rc == Z_STREAM_END;
}

inline std::uint32_t Crc32(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

} // namespace qm
