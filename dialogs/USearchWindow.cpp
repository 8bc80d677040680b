#include "dialogs/USearchWindow.h"

#include "dialogs/UColorButton.h"
#include "dialogs/UViewTemplate.h"

#include <QKeyEvent>

namespace qm {

TSearchWindow::TSearchWindow(TFViewTemplate& owner)
    : QDialog(&owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      Owner(owner) {
    setModal(false);
}

TColorButton* TSearchWindow::NewButton(const char* name, const QString& caption) {
    auto* button = new TColorButton(caption, this);
    button->setObjectName(name);
    // Enter is the window's to route: through the boxes or to the focused button.
    button->setAutoDefault(false);
    return button;
}

void TSearchWindow::keyPressEvent(QKeyEvent* event) {
    // Enter in a box has done its work (returnPressed); it goes no further.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace qm
