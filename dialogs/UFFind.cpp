/*
 * Builds a small search window and passes its text to the template editor that owns it. Return in
 * the box and the Find button both end in ButFindClick, which calls the owner's Search. Close only
 * hides the window, so the text is still there at the next show.
 */
#include "dialogs/UFFind.h"

#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"
#include "dialogs/UViewTemplate.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qm {

TFFind::TFFind(TFViewTemplate& owner)
    : TSearchWindow(owner), Edit1(new QLineEdit(this)), ButFind(NewButton("ButFind", "&Find")),
      ButClose(NewButton("ButClose", "&Close")) {
    setObjectName("FFind");
    setWindowTitle("Find");

    auto* Label1 = new QLabel("Find:", this);
    Label1->setObjectName("Label1");
    Label1->setBuddy(Edit1);
    Edit1->setObjectName("Edit1");
    Edit1->setMinimumWidth(220);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(Edit1, 0, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ButFind);
    buttons->addWidget(ButClose);
    buttons->addStretch();
    // The buttons span both rows; the empty row 1 takes the spare height, which keeps the box at
    // the top.
    layout->addLayout(buttons, 0, 2, 2, 1);
    layout->setRowStretch(1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(Edit1, &QLineEdit::returnPressed, this, [this] { ButFindClick(); });
    connect(ButFind, &QPushButton::clicked, this, [this] { ButFindClick(); });
    connect(ButClose, &QPushButton::clicked, this, [this] { ButCloseClick(); });
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    ApplyInterfaceTexts(*this, TTextWindow::Find, owner.LanguageFile());
}

void TFFind::ButFindClick() {
    // With an empty box, Find and Return do nothing.
    if (!Edit1->text().isEmpty())
        Owner.Search(Edit1->text(), false);
}

void TFFind::ButCloseClick() {
    hide();
}

} // namespace qm
