/*
 * Shows a log text in a read-only dialog whose tool bar can save or clear it. The text lives in
 * Memo1 alone: the constructor fills it, ToolButton2Click empties it, and ToolButton1Click asks
 * for a file name and passes it to SaveLines, which writes what the view holds at that moment.
 */
#include "dialogs/uViewLog.h"

#include "app/CommonProc.h"
#include "app/ULanguage.h"
#include "app/UWindowProc.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qm {

TfViewLog::TfViewLog(QWidget* parent, const QString& text, const std::string& languageFile)
    : QDialog(parent), Memo1(new QPlainTextEdit(this)) {
    setObjectName("fViewLog");
    setWindowTitle(LanguageText(languageFile, LnLog, "Log"));
    setSizeGripEnabled(true);
    resize(600, 420);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("ToolBar1");
    auto* save = toolBar->addAction(
        QIcon::fromTheme("document-save", style()->standardIcon(QStyle::SP_DialogSaveButton)),
        LanguageText(languageFile, LnSave, "Save"));
    toolBar->widgetForAction(save)->setObjectName("ToolButton1");
    toolBar->addSeparator();
    auto* clear = toolBar->addAction(
        QIcon::fromTheme("edit-clear", style()->standardIcon(QStyle::SP_DialogResetButton)),
        LanguageText(languageFile, 33, "Clear"));
    toolBar->widgetForAction(clear)->setObjectName("ToolButton2");
    connect(save, &QAction::triggered, this, [this] { ToolButton1Click(); });
    connect(clear, &QAction::triggered, this, [this] { ToolButton2Click(); });

    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // What the program did, not a place to type: Save writes what was logged.
    Memo1->setReadOnly(true);
    // Must follow setReadOnly, which sets these flags itself; this adds selecting with the
    // keyboard, so text can be copied without a mouse.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setPlainText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(Memo1);
    if (LightSchemeInForce())
        ApplyLightScheme(*toolBar);
}

bool TfViewLog::SaveLines(const std::string& path, std::string& written, std::string& error) const {
    // The caller gets back the name really used, which can differ from the one chosen.
    written = ChangeFileExt(path, ".txt");
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    const std::string text = Memo1->toPlainText().toStdString();
    out << text;
    // Ends the last line if needed: "a\nb" is written as "a\nb\n". An empty log gives an empty
    // file.
    if (!text.empty() && text.back() != '\n')
        out << '\n';
    // Closed before the test so that errors while flushing count. If opening failed, the writes
    // above did nothing and the test catches that too.
    out.close();
    if (out)
        return true;
    error = std::strerror(errno);
    return false;
}

void TfViewLog::ToolButton1Click() {
    QFileDialog dialog(this, "Save", {}, "Text files (*.txt);;All (*)");
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    std::string written, error;
    // The warning names the file that was tried, not the one picked in the dialog.
    if (!SaveLines(dialog.selectedFiles().front().toStdString(), written, error))
        QMessageBox::warning(this, "Log",
                             QString::fromStdString("Cannot write " + written + ": " + error));
}

void TfViewLog::ToolButton2Click() {
    // Read-only stops typing, not calls from code. Saving afterwards writes an empty file.
    Memo1->clear();
}

} // namespace qm
