#include "app/UWindowProc.h"

#include "app/CommonProc.h"
#include "app/USettings.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace qm {

namespace {

constexpr int NoValue = -1;

bool OnSomeScreen(const QRect& rect) {
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(rect))
            return true;
    return false;
}

} // namespace

void RestoreWindowPlacement(QWidget& form, std::string_view section) {
    const TIniFile ini(SettingsFilePath());
    const int x = ini.ReadInteger(section, "PosX", 10);
    const int y = ini.ReadInteger(section, "PosY", 10);
    int width = ini.ReadInteger(section, "Width", NoValue);
    int height = ini.ReadInteger(section, "Height", NoValue);
    if (width <= 0)
        width = form.width();
    if (height <= 0)
        height = form.height();
    const QSize size = QSize(width, height).expandedTo(form.minimumSize());
    form.resize(size);
    if (OnSomeScreen(QRect(QPoint(x, y), size)))
        form.move(x, y);
    switch (ini.ReadInteger(section, "State", 2)) {
    case 0:
        form.setWindowState(Qt::WindowMaximized);
        break;
    case 1:
        form.setWindowState(Qt::WindowMinimized);
        break;
    default:
        form.setWindowState(Qt::WindowNoState);
        break;
    }
}

void SaveWindowPlacement(const QWidget& form, std::string_view section) {
    TIniFile ini(SettingsFilePath());
    const bool maximized = form.isMaximized();
    ini.WriteInteger(section, "State", maximized ? 0 : form.isMinimized() ? 1 : 2);
    if (maximized)
        return;
    // A minimized window keeps the placement it had before.
    const QRect normal = form.isMinimized() ? form.normalGeometry() : form.geometry();
    const QPoint topLeft = form.isMinimized() ? normal.topLeft() : form.pos();
    ini.WriteInteger(section, "PosX", topLeft.x());
    ini.WriteInteger(section, "PosY", topLeft.y());
    ini.WriteInteger(section, "Width", normal.width());
    ini.WriteInteger(section, "Height", normal.height());
}

void RestoreWindowPlacement(QWidget& form) {
    RestoreWindowPlacement(form, form.objectName().toStdString());
}

void SaveWindowPlacement(const QWidget& form) {
    SaveWindowPlacement(form, form.objectName().toStdString());
}

bool LightSchemeInForce() {
    return false;
}

void ApplyLightScheme(QWidget& root) {
    const QColor light(209, 208, 203);
    auto paint = [&light](QWidget& widget) {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, light);
        widget.setPalette(palette);
        widget.setAutoFillBackground(true);
    };
    paint(root);
    for (QWidget* child : root.findChildren<QWidget*>())
        if (child->inherits("QToolBar") || child->inherits("QGroupBox") ||
            child->inherits("QFrame"))
            paint(*child);
}

void MoveListRow(QListWidget& list, int from, int to) {
    QListWidgetItem* item = list.takeItem(from);
    list.insertItem(to, item);
    list.setCurrentRow(to);
}

namespace {

void ShowOpenError(QWidget* owner, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    QString::fromStdString(text), QMessageBox::Ok, owner);
    box.setObjectName("OpenError");
    box.exec();
}

// The desktop's opener is started and left: when no program is registered for
// the type it fails with a line on its standard error only, so the
// registration is asked first. Empty when one is registered or when that
// cannot be told.
std::string MissingProgramFor(const std::string& path) {
    const QString query = QStandardPaths::findExecutable("xdg-mime");
    if (query.isEmpty())
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    QProcess process;
    process.start(query, {"query", "default", type.name()});
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0 || !process.readAllStandardOutput().trimmed().isEmpty())
        return {};
    return "no program is registered for " + type.comment().toStdString() + " (" +
           type.name().toStdString() + ")";
}

void OpenLocal(QWidget* owner, const std::string& path) {
    if (const std::string missing = MissingProgramFor(path); !missing.empty()) {
        ShowOpenError(owner, "Cannot open " + path + ": " + missing + ".");
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
        ShowOpenError(owner, "Cannot open " + path + ": no program could be started for it.");
}

} // namespace

void OpenWithAssociatedProgram(QWidget* owner, const std::string& path) {
    if (path.empty())
        return;
    if (!IsExistingFile(path)) {
        ShowOpenError(owner, "File " + path + " not found.");
        return;
    }
    OpenLocal(owner, path);
}

void ExploreFolder(QWidget* owner, const std::string& folder) {
    OpenLocal(owner, folder);
}

} // namespace qm
