#include "dialogs/UFFind.h"

#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"
#include "dialogs/UViewTemplate.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qm {

namespace {

Qt::WindowFlags ToolWindowFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::WindowStaysOnTopHint;
}

TColorButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new TColorButton(caption, parent);
    button->setObjectName(name);
    // Enter is the window's to route: into the box's command or the focused button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TFFind::TFFind(TFViewTemplate& owner)
    : QDialog(&owner, ToolWindowFlags()), Edit1(new QLineEdit(this)),
      ButFind(NewButton(this, "ButFind", "&Find")), ButClose(NewButton(this, "ButClose", "&Close")),
      Owner(owner) {
    setObjectName("FFind");
    setWindowTitle("Find");
    setModal(false);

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
    if (!Edit1->text().isEmpty())
        Owner.Search(Edit1->text(), false);
}

void TFFind::ButCloseClick() {
    hide();
}

void TFFind::reject() {
    ButCloseClick();
}

void TFFind::keyPressEvent(QKeyEvent* event) {
    // Enter in the box has done its work (returnPressed); it goes no further.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace qm
