#include "dialogs/UHelp.h"

#include "app/UWindowProc.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace qm {

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent), Browser(new QTextBrowser(this)) {
    setObjectName("HelpWindow");
    // A dialog of the main window, so that window managers place it over it.
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    resize(620, 560);
    Browser->setObjectName("HelpText");
    Browser->setAccessibleName("Help");
    // Links to web pages go to the browser; the help has no pages of its own to follow.
    Browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Browser);
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    // Where the user left it, or over the main window the first time.
    RestoreWindowPlacement(*this, "HelpWindow");
}

void THelpWindow::hideEvent(QHideEvent* event) {
    SaveWindowPlacement(*this, "HelpWindow");
    QDialog::hideEvent(event);
}

bool THelpWindow::ShowPage(const std::string& path, const QString& title) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Browser->setHtml(QString::fromUtf8(file.readAll()));
    setWindowTitle(title);
    return true;
}

QString THelpWindow::Text() const {
    return Browser->toPlainText();
}

} // namespace qm
