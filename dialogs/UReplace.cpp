/*
 * Builds the find-and-replace window of a template editor and hands each request to that owner.
 * The buttons and the Return key lead to short click methods that read the boxes and call Search,
 * ReplaceOnce or ReplaceAll, so no searching is done here. Close hides the window, and the boxes
 * keep their text for the next show.
 */
#include "dialogs/UReplace.h"

#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"
#include "dialogs/UViewTemplate.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qm {

TFReplace::TFReplace(TFViewTemplate& owner)
    : TSearchWindow(owner), Edit1(new QLineEdit(this)), Edit2(new QLineEdit(this)),
      ButFind(NewButton("ButFind", "&Find")), ButReplace(NewButton("ButReplace", "&Replace")),
      ButAll(NewButton("ButAll", "&All")), ButClose(NewButton("ButClose", "&Close")) {
    setObjectName("FReplace");
    setWindowTitle("Replace");

    auto* Label1 = new QLabel("Find:", this);
    Label1->setObjectName("Label1");
    Label1->setBuddy(Edit1);
    auto* Label2 = new QLabel("Replace with:", this);
    Label2->setObjectName("Label2");
    Label2->setBuddy(Edit2);
    Edit1->setObjectName("Edit1");
    Edit1->setMinimumWidth(220);
    Edit2->setObjectName("Edit2");

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(Edit1, 0, 1);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(Edit2, 1, 1);
    auto* buttons = new QVBoxLayout;
    for (auto* button : {ButFind, ButReplace, ButAll, ButClose})
        buttons->addWidget(button);
    buttons->addStretch();
    // Spans three rows: two with boxes and the empty row 2, which takes the spare height of the
    // taller button column.
    layout->addLayout(buttons, 0, 2, 3, 1);
    layout->setRowStretch(2, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(Edit1, Edit2);

    // Return here moves on to the replacement instead of searching; a second Return, in Edit2,
    // then starts the search.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Edit2->setFocus(); });
    connect(Edit2, &QLineEdit::returnPressed, this, [this] { ButFindClick(); });
    connect(ButFind, &QPushButton::clicked, this, [this] { ButFindClick(); });
    connect(ButReplace, &QPushButton::clicked, this, [this] { ButReplaceClick(); });
    connect(ButAll, &QPushButton::clicked, this, [this] { ButAllClick(); });
    connect(ButClose, &QPushButton::clicked, this, [this] { ButCloseClick(); });
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    ApplyInterfaceTexts(*this, TTextWindow::Replace, owner.LanguageFile());
}

void TFReplace::ButFindClick() {
    if (!Edit1->text().isEmpty())
        Owner.Search(Edit1->text(), false);
}

void TFReplace::ButReplaceClick() {
    if (!Edit1->text().isEmpty())
        Owner.ReplaceOnce(Edit1->text(), Edit2->text());
}

void TFReplace::ButAllClick() {
    // Only the text to find must be filled in; an empty Edit2 is passed on as an empty
    // replacement.
    if (!Edit1->text().isEmpty())
        Owner.ReplaceAll(Edit1->text(), Edit2->text());
}

void TFReplace::ButCloseClick() {
    hide();
}

void TFReplace::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window is reused after hiding, so without this the focus could stay on the control used
    // last.
    Edit1->setFocus();
}

} // namespace qm
