#pragma once
// Shows the conversion log and saves it as a text file.

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace qm {

class TfViewLog : public QDialog {
public:
    TfViewLog(QWidget* parent, const QString& text, const std::string& languageFile = {});

    void ToolButton1Click(); // Save
    void ToolButton2Click(); // Clear: the viewer's text, never the log
    // Writes the viewer's lines to `path` with its extension made ".txt";
    // the path written, or the system's message when it failed.
    bool SaveLines(const std::string& path, std::string& written, std::string& error) const;

private:
    QPlainTextEdit* Memo1;
};

} // namespace qm
