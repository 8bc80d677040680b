#pragma once
// What the find and replace windows share: a tool window kept on top of its
// editor, hidden rather than closed so it is reused with its texts, and Enter
// routed by the window itself.

#include <QDialog>

namespace qm {

class TColorButton;
class TFViewTemplate;

class TSearchWindow : public QDialog {
protected:
    explicit TSearchWindow(TFViewTemplate& owner);

    TColorButton* NewButton(const char* name, const QString& caption);
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { hide(); }

    TFViewTemplate& Owner;
};

} // namespace qm
