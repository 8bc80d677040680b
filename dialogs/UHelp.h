#pragma once
// The help, shown inside the program: the HTML pages made from the help
// files at build time, in a window that stays open beside the main window.

#include <QDialog>

#include <string>

class QTextBrowser;

namespace qm {

class THelpWindow : public QDialog {
public:
    explicit THelpWindow(QWidget* parent);
    // Shows the page; false when it cannot be read.
    bool ShowPage(const std::string& path, const QString& title);
    QString Text() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QTextBrowser* Browser;
};

} // namespace qm
