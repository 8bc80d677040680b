/*
 * Builds the whole about box in its constructor: a framed panel with the icon beside a grid of
 * captions and values, and an OK button below it. The light colors and the interface texts are
 * applied last, when all the widgets they work on exist. Qt parents own the children, so nothing
 * here is deleted by hand.
 */
#include "dialogs/UAbout.h"

#include "app/ULanguage.h"
#include "app/UWindowProc.h"
#include "dialogs/UColorButton.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace qm {

TAboutBox::TAboutBox(QWidget* parent, const std::string& languageFile) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* icon = new QLabel(panel);
    icon->setObjectName("ProgramIcon");
    QIcon programIcon = QApplication::windowIcon();
    // An application without an icon of its own would leave the label blank, so the style's file
    // icon stands in.
    if (programIcon.isNull())
        programIcon = style()->standardIcon(QStyle::SP_FileIcon);
    icon->setPixmap(programIcon.pixmap(32, 32));

    auto* ASLink1 = new QLabel(panel);
    ASLink1->setObjectName("ASLink1");
    // The one arg() fills both places of %1: the link target, which gets the scheme in front, and
    // the visible text, which stays without it.
    ASLink1->setText(QString("<a href=\"https://%1\">%1</a>").arg(MakerWebPage));
    ASLink1->setCursor(Qt::PointingHandCursor);
    ASLink1->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // QLabel emits linkActivated only while its openExternalLinks property is off, as it is by
    // default; switching that on would bypass this handler.
    connect(ASLink1, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });

    auto* grid = new QGridLayout;
    const char* const captions[] = {"Product Name :", "Version :", "Copyright :", "Web-page :"};
    // One entry shorter than captions: rows 0 to 2 read it, and row 3 gets the link label instead.
    // The row < 3 test below keeps the loop from reading past its end.
    const QString values[] = {"quillmint", QM_VERSION, MakerName};
    for (int row = 0; row < 4; ++row) {
        auto* caption = new QLabel(captions[row], panel);
        caption->setObjectName(QString("Caption%1").arg(row + 1));
        grid->addWidget(caption, row, 0);
        if (row < 3) {
            auto* value = new QLabel(values[row], panel);
            value->setObjectName(QString("Value%1").arg(row + 1));
            grid->addWidget(value, row, 1);
        }
    }
    grid->addWidget(ASLink1, 3, 1);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->addWidget(icon, 0, Qt::AlignTop);
    panelLayout->addSpacing(12);
    panelLayout->addLayout(grid, 1);

    auto* OKButton = new TColorButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addLayout(buttons);
    // Keeps the dialog at the size its contents ask for, so longer interface texts widen it while
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (LightSchemeInForce())
        ApplyLightScheme(*this);
    ApplyInterfaceTexts(*this, TTextWindow::About, languageFile);
}

} // namespace qm
