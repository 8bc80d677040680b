#pragma once
// The about box: product, version, rights holder and the web page.

#include <QDialog>

#include <string>

namespace qm {

// Who makes the program and where it lives on the web (without the scheme).
inline constexpr const char* MakerName = "The quillmint developers";
inline constexpr const char* MakerWebPage = "example.org/quillmint";

class TAboutBox : public QDialog {
public:
    TAboutBox(QWidget* parent, const std::string& languageFile);
};

} // namespace qm
