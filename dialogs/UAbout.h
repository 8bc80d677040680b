#pragma once
// The about box: product, version, rights holder and the web page.

#include <QDialog>

namespace qm {

// Who makes the program and where it lives on the web (without the scheme).
inline constexpr const char* MakerName = "The quillmint developers";
inline constexpr const char* MakerWebPage = "example.org/quillmint";

class TAboutBox : public QDialog {
public:
    explicit TAboutBox(QWidget* parent);
};

} // namespace qm
