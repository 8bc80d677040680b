/*
 * Shows file names in a list, lets the user move the selected one, and hands back the resulting
 * order. The list widget is the only store of that order: the constructor fills it, the move
 * actions change it and the result is read back from its item texts. Arrange runs the whole cycle
 * modally.
 */
#include "jobs/uArrangeForUnify.h"

#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace qm {

TfArrangeForUnify::TfArrangeForUnify(QWidget* parent, const std::vector<std::string>& files,
                                     const std::string& languageFile)
    : QDialog(parent), lboxFiles(new QListWidget(this)) {
    setObjectName("fArrangeForUnify");
    setWindowTitle("Arrange for Unify");
    resize(480, 320);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("ToolBar1");
    auto* actMoveUp = new QAction(style()->standardIcon(QStyle::SP_ArrowUp), "Move Up", this);
    actMoveUp->setObjectName("actMoveUp");
    actMoveUp->setToolTip("Move Up");
    actMoveUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    auto* actMoveDown = new QAction(style()->standardIcon(QStyle::SP_ArrowDown), "Move Down", this);
    actMoveDown->setObjectName("actMoveDown");
    actMoveDown->setToolTip("Move Down");
    actMoveDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    toolBar->addAction(actMoveUp);
    toolBar->addAction(actMoveDown);
    connect(actMoveUp, &QAction::triggered, this, [this] { actMoveUpExecute(); });
    connect(actMoveDown, &QAction::triggered, this, [this] { actMoveDownExecute(); });

    // This action has no button. It is added to the dialog itself because a shortcut works only
    // when its action belongs to a widget. Qt tells the main Return key from the keypad's Enter,
    // hence two sequences.
    auto* actOk = new QAction(this);
    actOk->setObjectName("actOk");
    actOk->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    addAction(actOk);
    connect(actOk, &QAction::triggered, this, [this] { actOkExecute(); });

    lboxFiles->setObjectName("lboxFiles");
    for (const auto& file : files)
        lboxFiles->addItem(QString::fromStdString(file));
    // A selected row gives the move actions something to work on at once. With no files the
    // current row stays -1 and both moves do nothing.
    if (lboxFiles->count() > 0)
        lboxFiles->setCurrentRow(0);
    // Lets eventFilter see the list's key presses before the list handles them.
    lboxFiles->installEventFilter(this);

    auto* ok = new TColorButton("Ok", this);
    ok->setObjectName("btOk");
    auto* cancel = new TColorButton("Cancel", this);
    cancel->setObjectName("btCancel");
    // Enter in the list moves on instead of closing the dialog.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, [this] { btOkClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { btCancelClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(toolBar);
    layout->addWidget(lboxFiles);
    layout->addLayout(buttons);
    // The scheme and the texts are applied last, when the toolbar, the list and the buttons all
    // exist under the dialog.
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    ApplyInterfaceTexts(*this, TTextWindow::ArrangeForUnify, languageFile);
}

void TfArrangeForUnify::actMoveUpExecute() {
    const int row = lboxFiles->currentRow();
    // Refuses both the top row and -1, which means that no row is current.
    if (row > 0)
        MoveListRow(*lboxFiles, row, row - 1);
}

void TfArrangeForUnify::actMoveDownExecute() {
    const int row = lboxFiles->currentRow();
    // With three files, row 2 stays put because 2 + 1 is not below 3. The first test is needed as
    // well: without it, -1 would pass as 0 in a filled list.
    if (row >= 0 && row + 1 < lboxFiles->count())
        MoveListRow(*lboxFiles, row, row + 1);
}

std::vector<std::string> TfArrangeForUnify::Files() const {
    std::vector<std::string> files;
    for (int i = 0; i < lboxFiles->count(); ++i)
        files.push_back(lboxFiles->item(i)->text().toStdString());
    return files;
}

void TfArrangeForUnify::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Puts the keyboard in the list each time the dialog is shown, whichever widget would
    // otherwise come first.
    lboxFiles->setFocus();
}

bool TfArrangeForUnify::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lboxFiles && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, so that bit is masked out before asking for a
        // plain key. Ctrl+Enter does not match and is left to the shortcut of actOk.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            focusNextChild();
            // Ends the event here, so the list does not handle the key as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::optional<std::vector<std::string>>
TfArrangeForUnify::Arrange(QWidget* parent, const std::vector<std::string>& files,
                           const std::string& languageFile) {
    TfArrangeForUnify dialog(parent, files, languageFile);
    // Ok on an empty list gives an empty vector, which callers can tell from the nullopt of a
    // cancelled dialog.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Files();
}

} // namespace qm
