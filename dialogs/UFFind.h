#pragma once
// The find window of one template editor: kept on top, hidden on Close and
// reused with its text.

#include <QDialog>

class QLineEdit;

namespace qm {

class TColorButton;
class TFViewTemplate;

class TFFind : public QDialog {
public:
    explicit TFFind(TFViewTemplate& owner);

    QLineEdit* Edit1;
    TColorButton* ButFind;
    TColorButton* ButClose;

    void ButFindClick();
    void ButCloseClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    TFViewTemplate& Owner;
};

} // namespace qm
