#include "jobs/uUnifyQuestion.h"

#include "app/UWindowProc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

TfUnifyQuestion::TfUnifyQuestion(QWidget* parent) : QDialog(parent) {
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

    auto* yes = new QPushButton("Yes", this);
    yes->setObjectName("btYes");
    auto* no = new QPushButton("No", this);
    no->setObjectName("btNo");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btCancel");
    connect(yes, &QPushButton::clicked, this, [this] { btYesClick(); });
    connect(no, &QPushButton::clicked, this, [this] { btNoClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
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
}

TUnifyAnswer TfUnifyQuestion::Ask(QWidget* parent) {
    TfUnifyQuestion dialog(parent);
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
