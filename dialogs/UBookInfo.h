#pragma once
// The book information dialog: one book's metadata, its cover and the name of
// its .epub, reviewed before the book is built.

#include "core/BuildHost.h"
#include "core/UePubTypes.h"

#include <QDialog>

#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace qm {

class TColorButton;

// File-name options 1 and 2, composed from the author and the name boxes;
// empty when there is nothing to compose from.
struct TComposedFileNames {
    std::string AuthorDotName;  // "Author. Name.epub"
    std::string Transliterated; // "Author_Name.epub"
};
TComposedFileNames ComposeFileNames(std::string_view author, std::string_view name);

class TFBookInfo : public QDialog {
public:
    // The dialog's result for Break, besides Accepted (Ok) and Rejected (Cancel).
    static constexpr int BreakResult = 3;

    TFBookInfo(QWidget* parent, const ePubSettings& settings);
    ~TFBookInfo() override;

    // Fills the boxes for the book's main source. False, with nothing shown,
    // when a FictionBook source's description cannot be read.
    bool Prepare(const std::string& mainSource);
    // The boxes into the record, as Ok hands them to the builder.
    void CopyTo(TBookInfo& info) const;

    void ButOkClick();
    void ButCancelClick();
    void btBreakClick();
    void SpeedButton1Click(); // choose a cover picture
    void SpeedButton2Click(); // clear the cover
    void ComposeNameOptions();
    void UpdateCustomNameTabStop();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadRememberedChoices();
    void WriteRememberedChoices() const;
    int SelectedOption() const; // 1 to 4, 0 for none
    void SetOptionName(int option, const std::string& name);
    void ShowFictionBookCover(const std::string& coverName);
    std::string CoverDataForOk() const;

    ePubSettings Settings;
    std::string FbCoverName; // the cover name the description gave
    std::string FbCoverData; // its Base64 text
    std::string OptionNames[3];

    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit5;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QLabel* Image1;
    QCheckBox* CheckBox1;
    QRadioButton* RadioButtons[4];
    QLineEdit* Edit8;
    QPlainTextEdit* Memo2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* E_DI_ID;
    QLineEdit* Edit7;
    QLineEdit* Edit6;
    TColorButton* ButOk;
    TColorButton* ButCancel;
    TColorButton* btBreak;
};

// Shows the dialog for one book on the calling (user-interface) thread. Ok
// fills `info` and sets Accepted; Cancel and Break only clear Accepted.
// `position` of `count` names the book in a batch of several (0 of 0: none).
TBookInfoOutcome AskBookInfoDialog(QWidget* parent, const std::string& mainSource, TBookInfo& info,
                                   const ePubSettings& settings,
                                   const std::string& languageFile = {}, int position = 0,
                                   int count = 0);

// The dialog's caption: which source it is about and, in a batch, which book.
QString BookInfoTitle(const std::string& languageFile, const std::string& mainSource,
                      int position = 0, int count = 0);

} // namespace qm
