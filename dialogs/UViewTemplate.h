#pragma once
// The editor of templates and style sheets: file commands, editing commands,
// and a search and replace of its own over the text with its lines joined by
// CR LF (positions are character indexes into that text).

#include <QDialog>
#include <QPointer>

#include <string>

class QAction;
class QMenu;
class QsciLexer;
class QsciScintilla;

namespace qm {

class TFFind;
class TFReplace;

class TFViewTemplate : public QDialog {
public:
    explicit TFViewTemplate(QWidget* parent = nullptr, std::string languageFile = {});
    ~TFViewTemplate() override;

    // Names the file, sets the caption, chooses the highlighter by the file's
    // extension and loads it. False with the system's message when it cannot
    // be read; the editor then holds nothing of it.
    bool LoadTemplate(const std::string& path, std::string& error);

    const std::string& TemplateFile() const { return FTemplateFile; }
    QsciScintilla* Editor() const { return SM; }
    TFFind* FindWindow() const;

    // Forward, case-sensitive, no wrap-around; the end message unless silent.
    bool Search(const QString& pattern, bool silent);
    void ReplaceOnce(const QString& pattern, const QString& replacement);
    // Replaces from the selected match on, or from the first match after the
    // caret; shows and returns the count.
    int ReplaceAll(const QString& pattern, const QString& replacement);

    void Act_NewExecute();
    bool Act_SaveExecute();
    bool Act_SaveAsExecute();
    void Act_SaveAndCloseExecute();
    void Act_CloseExecute();
    void Act_FindExecute();
    void Act_FindNextExecute();
    void ActPReplaceExecute();

    // The interface language file its windows take their texts from.
    const std::string& LanguageFile() const { return LanguageFilePath; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Changes not saved are kept, saved or dropped as the user answers.
    void closeEvent(QCloseEvent* event) override;

private:
    std::string LanguageFilePath;
    enum class TSaveResult { Saved, Cancelled, Failed };

    QAction* AddAction(const char* name, const QString& caption, const QString& hint,
                       const QKeySequence& shortcut, const QString& icon);
    void SetTemplateFile(const std::string& path);
    // The caption: the file's path, marked while it has changes not saved.
    void ShowTitle();
    void AttachHighlighter(const std::string& path);
    TSaveResult Save();
    TSaveResult SaveAs();
    // Writes the lines with the line break found when loading; false with
    // the system's message shown when the file cannot be written.
    bool WriteLines(const std::string& path);
    TFFind* TakeFindWindow();
    QString JoinedText() const;
    QString JoinedSelection() const;
    int SelectionStart() const;
    void Select(int start, int length);
    void ShowMessage(const char* name, const QString& text);

    std::string FTemplateFile;
    std::string LineBreak = "\n";
    bool ByteOrderMark = false;
    QsciScintilla* SM;
    QsciLexer* SynHTMLSyn1;
    QsciLexer* SynCssSyn1;
    QsciLexer* SynXMLSyn1;
    QMenu* EditMenu;
    QPointer<TFFind> FFindWindow;
    // Save and Close has dealt with the changes: closing asks nothing.
    bool ChangesSettled = false;
};

// Shows the editor modally on the file; nothing is shown when the file does
// not exist, and a file that cannot be read is reported instead.
void EditTemplate(QWidget* parent, const std::string& path, const std::string& languageFile = {});

} // namespace qm
