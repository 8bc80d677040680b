/*
 * Restores and saves window placement through the settings file, and opens files and folders with
 * the desktop's programs, reporting failures in a message box. Placement is fitted to a screen
 * twice: from the stored numbers before the window manager's frame is known, and again by an event
 * filter just after the window first shows. Opening a path first asks whether a program is
 * registered for its type and then starts the desktop's opener.
 */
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
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace qm {

namespace {

// Stands for an absent width or height. Stored sizes of zero or less are treated the same way and
// give way to the window's current size.
constexpr int NoValue = -1;

// The available area of the screen that holds most of the rectangle; the
// primary screen's when none holds any of it.
QRect ScreenAreaFor(const QRect& rect) {
    QRect best;
    // The comparison below is strict, so a screen without overlap is not taken and, of two equal
    // overlaps, the first listed screen wins. The product is 64-bit because large stored sizes
    // could overflow an int.
    qint64 bestOverlap = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(rect);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > bestOverlap) {
            bestOverlap = area;
            best = screen->availableGeometry();
        }
    }
    if (best.isEmpty() && QGuiApplication::primaryScreen() != nullptr)
        best = QGuiApplication::primaryScreen()->availableGeometry();
    return best;
}

// The window fitted inside the screen, frame included.
void FitFrame(QWidget& form) {
    if (form.isMaximized() || form.isMinimized() || form.isFullScreen())
        return;
    const QRect frame = form.frameGeometry();
    const QRect area = ScreenAreaFor(frame);
    if (area.isEmpty() || area.contains(frame))
        return;
    const QSize margins = frame.size() - form.size();
    // The screen limit is applied before the minimum size, so the minimum wins on a very small
    // screen. With 1000 pixels of height, 30 of them frame, a window 1100 high becomes 970.
    const QSize size = form.size().boundedTo(area.size() - margins).expandedTo(form.minimumSize());
    const QSize outer = size + margins;
    // right() is the last pixel inside, hence the + 1. On an area from 0 to 1919 a frame 800 wide
    // starts at 1120 at most. std::max keeps the upper bound from falling below the lower one,
    // which std::clamp does not allow.
    const int x =
        std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    form.resize(size);
    form.move(x, y);
}

constexpr char FitOnShowName[] = "qm_FitOnShow";

// The frame the window manager adds is known only once the window shows: the
// window is fitted once more then.
class TFitOnShow : public QObject {
public:
    explicit TFitOnShow(QWidget& form) : QObject(&form), Form(form) {
        setObjectName(FitOnShowName);
        form.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &Form && event->type() == QEvent::Show) {
            Form.removeEventFilter(this);
            // The fit waits for the event loop, when the Show event has been handled. With this
            // object as context the call is dropped if the form is destroyed first.
            QTimer::singleShot(0, this, [this] {
                FitFrame(Form);
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget& Form;
};

} // namespace

void RestoreWindowPlacement(QWidget& form, std::string_view section) {
    const TIniFile ini(SettingsFilePath());
    // Negative coordinates are valid on a screen left of or above the primary one, so the smallest
    // int marks an absent key rather than -1.
    constexpr int Unset = std::numeric_limits<int>::min();
    const int x = ini.ReadInteger(section, "PosX", Unset);
    const int y = ini.ReadInteger(section, "PosY", Unset);
    const bool placed = x != Unset && y != Unset;
    int width = ini.ReadInteger(section, "Width", NoValue);
    int height = ini.ReadInteger(section, "Height", NoValue);
    if (width <= 0)
        width = form.width();
    if (height <= 0)
        height = form.height();
    QSize size = QSize(width, height).expandedTo(form.minimumSize());
    // A dialog with no place of its own yet opens over the window it belongs to.
    QPoint topLeft(x, y);
    const QWidget* owner = form.parentWidget() != nullptr ? form.parentWidget()->window() : nullptr;
    if (!placed && owner != nullptr)
        topLeft = owner->geometry().center() - QPoint(size.width() / 2, size.height() / 2);
    else if (!placed)
        topLeft = form.pos();
    // Whatever was stored (another screen, another scale), the window is
    // fitted inside the screen, its buttons within reach.
    const QRect area = ScreenAreaFor(QRect(topLeft, size));
    if (!area.isEmpty()) {
        size = size.boundedTo(area.size()).expandedTo(form.minimumSize());
        topLeft.setX(std::clamp(topLeft.x(), area.left(),
                                std::max(area.left(), area.right() + 1 - size.width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(),
                                std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    form.resize(size);
    form.move(topLeft);
    // A second restore before the window shows must not add a second filter; the first one is
    // found by its name.
    if (form.findChild<QObject*>(FitOnShowName, Qt::FindDirectChildrenOnly) == nullptr)
        new TFitOnShow(form);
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
    // A maximized window stores just its state, so the normal size and place saved earlier stay in
    // the file for a later restore.
    if (maximized)
        return;
    // A minimized window keeps the placement it had before.
    const QRect normal = form.isMinimized() ? form.normalGeometry() : form.geometry();
    // pos() counts the frame, as move() does on restoring; geometry() would shift the window by
    // the frame's thickness with every save and restore.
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
    // inherits() also accepts subclasses, so labels and list widgets, which are frames in Qt, are
    // painted too.
    for (QWidget* child : root.findChildren<QWidget*>())
        if (child->inherits("QToolBar") || child->inherits("QGroupBox") ||
            child->inherits("QFrame"))
            paint(*child);
}

// The target row counts after the item is taken out. takeItem() hands the item over, and
// insertItem() gives it back to the list.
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
    // Only a normal exit with code 0 and a blank answer means that nothing is registered. A
    // timeout, a crash or an error leaves it undecided, and the caller goes on to open the path.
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

// Unlike the file variant this does not test that the path exists; TForm1 does so before calling.
void ExploreFolder(QWidget* owner, const std::string& folder) {
    OpenLocal(owner, folder);
}

} // namespace qm
