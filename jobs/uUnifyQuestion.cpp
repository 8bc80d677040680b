/*
 * Asks a three-way question in a modal dialog and returns the answer as an enum. Each button
 * closes the dialog with its own result code, which Ask translates. The button texts pass through
 * three stages: the built-in English, the language file, and then a keyboard mark for those that
 * lack one.
 */
#include "jobs/uUnifyQuestion.h"

#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// A language file may give the answers without a marked key: each then takes
// the first letter no other answer has taken.
void AddMnemonics(std::initializer_list<QPushButton*> buttons) {
    // Marked keys are gathered from all the buttons first, so an earlier button cannot take a
    // letter that a later one has already marked. Letters are compared in lower case. The size
    // test keeps a trailing "&" from reading past the text.
    QString taken;
    for (QPushButton* button : buttons) {
        const QString text = button->text();
        const qsizetype amp = text.indexOf('&');
        if (amp >= 0 && amp + 1 < text.size())
            taken += text[amp + 1].toLower();
    }
    for (QPushButton* button : buttons) {
        QString text = button->text();
        if (text.contains('&'))
            continue;
        // With "Sí", "No" and "Salir" the first two take S and N; the third finds its S taken and
        // becomes "S&alir". A text with no free letter or digit stays unmarked.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isLetterOrNumber() && !taken.contains(text[i].toLower())) {
                taken += text[i].toLower();
                text.insert(i, '&');
                button->setText(text);
                break;
            }
        }
    }
}

} // namespace

TfUnifyQuestion::TfUnifyQuestion(QWidget* parent, const std::string& languageFile)
    : QDialog(parent) {
    setObjectName("fUnifyQuestion");
    setWindowTitle("Question");
    // No title-bar buttons: the three answers are the way out (and Escape).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* label = new QLabel("Unify files to one book?", this);
    label->setObjectName("Label1");
    label->setAlignment(Qt::AlignCenter);
    QFont font("Tahoma");
    font.setPixelSize(16);
    label->setFont(font);

    auto* yes = new TColorButton("&Yes", this);
    yes->setObjectName("btYes");
    auto* no = new TColorButton("&No", this);
    no->setObjectName("btNo");
    auto* cancel = new TColorButton("&Cancel", this);
    cancel->setObjectName("btCancel");
    connect(yes, &QPushButton::clicked, this, [this] { btYesClick(); });
    connect(no, &QPushButton::clicked, this, [this] { btNoClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    // Makes Enter answer Yes when no other button has the focus.
    yes->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    ApplyInterfaceTexts(*this, TTextWindow::UnifyQuestion, languageFile);
    // Must follow ApplyInterfaceTexts, or the marks would be chosen from the English texts and not
    // from those shown.
    AddMnemonics({yes, no, cancel});
}

TUnifyAnswer TfUnifyQuestion::Ask(QWidget* parent, const std::string& languageFile) {
    TfUnifyQuestion dialog(parent, languageFile);
    // exec returns the code passed to done. Escape gives Rejected, which is 0 and matches no
    // button, so it ends in the default branch together with the Cancel button's 13.
    switch (dialog.exec()) {
    case Yes:
        return TUnifyAnswer::Yes;
    case No:
        return TUnifyAnswer::No;
    default:
        return TUnifyAnswer::Cancel;
    }
}

} // namespace qm
