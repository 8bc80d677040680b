#pragma once
// The replace window of one template editor: kept on top, hidden on Close and
// reused with its texts.

#include "dialogs/USearchWindow.h"

class QLineEdit;

namespace qm {

class TColorButton;

class TFReplace : public TSearchWindow {
public:
    explicit TFReplace(TFViewTemplate& owner);

    QLineEdit* Edit1;
    QLineEdit* Edit2;
    TColorButton* ButFind;
    TColorButton* ButReplace;
    TColorButton* ButAll;
    TColorButton* ButClose;

    void ButFindClick();
    void ButReplaceClick();
    void ButAllClick();
    void ButCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace qm
