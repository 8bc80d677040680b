#pragma once
// What the window tests share: modal dialogs answered from timers as a user
// would, and a recorder for what the desktop would be asked to open.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>

#include "tests/TestSupport.h"

namespace qmtest {

// Qt keeps the file dialogs' history in the user's settings; the tests keep
// theirs in a folder of their own, never in the user's.
inline void IsolateQtSettings() {
    static const TScratchDir folder;
    const QString path = QString::fromStdString(folder.Dir());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}
Q_COREAPP_STARTUP_FUNCTION(IsolateQtSettings)

// Answers the modal window of that object name once it shows, from a timer
// running inside its event loop.
inline void AnswerModal(const QString& name, std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->objectName() != name)
            return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Types the path into a file dialog's name box and accepts, as a user would.
// (selectFile leaves the box alone while it has the focus, which the dialog
// may or may not have got by then.)
inline void TypeIntoPicker(QFileDialog* picker, const QString& path) {
    auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr)
        qFatal("the picker has no name box");
    name->setText(path);
    static_cast<QDialog*>(picker)->accept();
}

inline void ClickButton(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    QVERIFY2(button != nullptr, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks a check box or option on its mark: a wide one takes clicks only on
// its mark and text.
inline void ClickMark(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Stands in for the desktop's default programs (QDesktopServices::setUrlHandler).
class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void open(const QUrl& url) { Opened.push_back(url); }
};

} // namespace qmtest
