#pragma once
// Data the program carries inside itself: the eleven Liberation fonts and the
// two bundled style sheets, written into the templates folder on the first start.

#include <cstdint>
#include <span>
#include <string_view>

namespace qm {

struct TEmbeddedFile {
    std::string_view Name; // file name, e.g. "LiberationSerif-Regular.ttf"
    std::string_view Data; // the file's bytes
};

// The eleven fonts: Serif Regular, Italic, Bold, BoldItalic; Sans likewise;
// Sans Narrow Regular and Bold; Mono Regular.
std::span<const TEmbeddedFile> EmbeddedFonts();
// The default "style.css".
std::string_view DefaultStyleSheetText();
// "style-nofonts.css": the same look in generic font families, no font files.
std::string_view PlainStyleSheetText();

// An embedded file together with its bytes as a book's archive holds them.
struct TPreDeflated {
    std::string_view Data;     // the file's bytes, as embedded above
    std::string_view Deflated; // Data as a raw deflate stream, level 9
    std::uint32_t Crc = 0;     // CRC-32 of Data
};

// The two style sheets and the fonts, deflated when the program was built:
// a book's copy still byte for byte the same is packed without deflating it.
std::span<const TPreDeflated> PreDeflatedFiles();

} // namespace qm
