#pragma once
// Data the program carries inside itself: the eleven Liberation fonts and the
// two bundled style sheets, written into the templates folder on the first start.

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

} // namespace qm
