#pragma once
// The settings that shape every book but change rarely: the page templates,
// the style sheets offered to the books, what happens to an existing book of
// the same name, transliterated book names and the temporary files. Reads and
// writes them in the settings file; the main window takes them over on Ok.

#include "core/UTemplates.h"
#include "core/UePubTypes.h"

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace qm {

class TColorButton;

class TFAdvSettings : public QDialog {
public:
    // Opens the template editor on an existing file.
    using TTemplateEditor = std::function<void(QWidget* parent, const std::string& path)>;

    explicit TFAdvSettings(QWidget* parent = nullptr);

    // Without one, templates open in the desktop's program for their type.
    void SetTemplateEditor(TTemplateEditor editor) { TemplateEditor = std::move(editor); }

    void ColorButton1Click(); // Ok
    void ButCancelClick();
    void SelectTemplate(TTemplateKind kind);
    void EditTemplate(TTemplateKind kind);
    void ClearTemplate(TTemplateKind kind);
    void SpeedButton4Click(); // edit the selected style sheet
    void SpeedButton3Click(); // refresh the style sheets

    // What the main window takes over after Ok.
    std::string TempFolder() const;
    bool DontDeleteTemp() const;
    bool ReplaceChosen() const;
    bool TranslitChosen() const;
    TWordProcessorChoice WordProcessorChosen() const;
    std::string TemplatePath(TTemplateKind kind) const;
    std::vector<std::string> StyleSheets() const;
    std::vector<std::string> TickedStyleSheets() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildTemplatesPage();
    QWidget* BuildCssPage();
    QWidget* BuildOtherPage();
    void RefreshStyleSheets();
    void ReadSettings();
    void RestoreMissingTemplates();
    void WriteSettings();
    void OpenTemplateEditor(const std::string& path);
    void ShowWriteError(const std::string& message);
    QLineEdit* PathBox(TTemplateKind kind) const;

    QTabWidget* PageControl1;
    QLineEdit* eHTML = nullptr;
    QLineEdit* eCover = nullptr;
    QLineEdit* eCoveImgSrc = nullptr;
    QLineEdit* eTitle = nullptr;
    QLineEdit* eLinkRel = nullptr;
    QListWidget* clbCSS = nullptr;
    QRadioButton* RBReplace = nullptr;
    QRadioButton* RBRename = nullptr;
    QRadioButton* rbNamesAsIs = nullptr;
    QRadioButton* rbNamesTranslit = nullptr;
    QRadioButton* rbDocxNative = nullptr;
    QRadioButton* rbDocxLibreOffice = nullptr;
    QLineEdit* AdvE_TempPath = nullptr;
    QCheckBox* cbDontDeleteTemp = nullptr;
    TColorButton* ButOk;
    TColorButton* ButCancel;
    TTemplateEditor TemplateEditor;
};

} // namespace qm
