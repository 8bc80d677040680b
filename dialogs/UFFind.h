#pragma once
// The find window of one template editor: kept on top, hidden on Close and
// reused with its text.

#include "dialogs/USearchWindow.h"

class QLineEdit;

namespace qm {

class TColorButton;

class TFFind : public TSearchWindow {
public:
    explicit TFFind(TFViewTemplate& owner);

    QLineEdit* Edit1;
    TColorButton* ButFind;
    TColorButton* ButClose;

    void ButFindClick();
    void ButCloseClick();
};

} // namespace qm
