/*
 * Gives a push button a face colour, set through its palette, and lets an optional handler paint
 * over the finished button.
 */
#include "dialogs/UColorButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace qm {

TColorButton::TColorButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), Face(palette().color(QPalette::Window)) {}

void TColorButton::SetColor(const QColor& color) {
    Face = color;
    QPalette faced = palette();
    faced.setColor(QPalette::Button, color);
    setPalette(faced);
    update();
}

void TColorButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    // Calling an empty std::function throws, so a button without a handler stops here.
    if (!OnDrawButton)
        return;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect inner = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    OnDrawButton(*this, inner, option.state);
}

} // namespace qm
