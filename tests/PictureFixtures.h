#pragma once
// Pictures built byte by byte: claims no encoder would make (sizes far
// beyond what their data holds, frames outside their screen), and pictures
// that decode, for tests that keep clear of the picture library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qmtest {

inline void AppendBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

inline void AppendLittleEndian16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline std::uint32_t ChunkCrc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    AppendBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk += type + data;
    AppendBigEndian32(chunk, ChunkCrc(type + data));
    return chunk;
}

// An RGB PNG claiming w x h whose IDAT holds a few bytes only.
inline std::string PngClaiming(std::uint32_t w, std::uint32_t h) {
    std::string ihdr;
    AppendBigEndian32(ihdr, w);
    AppendBigEndian32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", std::string("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9)) +
           PngChunk("IEND", "");
}

// A grey PNG of w x h that decodes: a diagonal gradient, its rows kept in
// stored deflate blocks so that no compressor is needed.
inline std::string GreyPng(std::uint32_t w, std::uint32_t h) {
    std::string rows;
    for (std::uint32_t y = 0; y < h; ++y) {
        rows += '\0'; // no filter
        for (std::uint32_t x = 0; x < w; ++x)
            rows += static_cast<char>((x + y) & 0xFF);
    }
    std::string deflated("\x78\x01", 2);
    for (std::size_t at = 0; at < rows.size(); at += 65535) {
        const std::size_t size = std::min<std::size_t>(65535, rows.size() - at);
        deflated += static_cast<char>(at + size == rows.size() ? 1 : 0);
        AppendLittleEndian16(deflated, static_cast<std::uint32_t>(size));
        AppendLittleEndian16(deflated, static_cast<std::uint32_t>(~size & 0xFFFF));
        deflated += rows.substr(at, size);
    }
    std::uint32_t a = 1, b = 0;
    for (const char c : rows) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    AppendBigEndian32(deflated, (b << 16) | a);
    std::string ihdr;
    AppendBigEndian32(ihdr, w);
    AppendBigEndian32(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", deflated) + PngChunk("IEND", "");
}

// The image descriptor and a little data of one GIF frame.
inline std::string GifFrame(std::uint32_t left, std::uint32_t top, std::uint32_t w,
                            std::uint32_t h) {
    std::string frame = "\x2C";
    AppendLittleEndian16(frame, left);
    AppendLittleEndian16(frame, top);
    AppendLittleEndian16(frame, w);
    AppendLittleEndian16(frame, h);
    frame += std::string("\x00\x02\x08\x8C\x2D\x99\x87\x2A\x1C\xDC\x33\x00", 12);
    return frame;
}

// A GIF screen of w x h without a colour table, then `blocks` and the trailer.
inline std::string GifOf(std::uint32_t w, std::uint32_t h, const std::string& blocks) {
    std::string gif = "GIF89a";
    AppendLittleEndian16(gif, w);
    AppendLittleEndian16(gif, h);
    gif += std::string("\x00\x00\x00", 3);
    return gif + blocks + "\x3B";
}

} // namespace qmtest
