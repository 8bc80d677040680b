#pragma once
// The push button of every window's Ok, Cancel, Break, Yes and No: a face
// colour of its own. A double click counts as a second click (the platform's
// buttons take its second press as a press).

#include <QPushButton>
#include <QStyle>

#include <functional>

namespace qm {

class TColorButton : public QPushButton {
public:
    // Called after the button has drawn itself, with its inner rectangle.
    using TDrawButtonEvent =
        std::function<void(TColorButton& button, const QRect& inner, QStyle::State state)>;

    explicit TColorButton(const QString& text, QWidget* parent = nullptr);

    QColor Color() const { return Face; }
    void SetColor(const QColor& color);
    void SetOnDrawButton(TDrawButtonEvent handler) { OnDrawButton = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor Face;
    TDrawButtonEvent OnDrawButton;
};

} // namespace qm
