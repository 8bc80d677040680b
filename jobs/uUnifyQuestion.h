#pragma once
// "Unify files to one book?": Yes, No or Cancel, asked before several
// sources are queued.

#include <QDialog>

#include <string>

class QPushButton;

namespace qm {

enum class TUnifyAnswer { Yes, No, Cancel };

class TfUnifyQuestion : public QDialog {
public:
    TfUnifyQuestion(QWidget* parent, const std::string& languageFile);

    void btYesClick() { done(Yes); }
    void btNoClick() { done(No); }
    void btCancelClick() { done(Cancel); }

    // Shows the question modally; closing it otherwise is Cancel.
    static TUnifyAnswer Ask(QWidget* parent, const std::string& languageFile);

private:
    // Result codes apart from QDialog's Rejected, which Escape and closing give.
    enum { Yes = 11, No = 12, Cancel = 13 };
};

} // namespace qm
