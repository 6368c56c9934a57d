#pragma once
// What CaptionButton, CaptionLabel and BitToggle share: drawing the caption, bold in a bitmap font,
// over a button drawn without it.

#include <QPalette>
#include <QRect>

class QPainter;
class QString;
class QStyleOptionButton;
class QStylePainter;
class QWidget;

namespace portwerk {

// A bitmap font has no bold face and Qt does not embolden it: a caption control that is to look
// bold draws its caption twice, one pixel apart (see DrawCaptionText).
class SyntheticBoldCaption {
public:
    void SetSyntheticBold(bool on) { syntheticBold_ = on; }
    bool SyntheticBold() const { return syntheticBold_; }

protected:
    ~SyntheticBoldCaption() = default;
    bool syntheticBold_ = false;
};

// The flag of a caption control; false for every other control.
bool HasSyntheticBold(const QWidget &control);

// Draws `text` into `area` with the control's style, palette and enabled state; twice, one
// pixel apart, when `syntheticBold`.
void DrawCaptionText(QPainter &painter, const QWidget &control, const QRect &area, int flags,
                     const QString &text, QPalette::ColorRole role, bool syntheticBold);

// Draws a push button as its style does, bevel and face, but without its caption, which it takes
// out of `option` and returns: the caller draws the caption in its own way.
QString DrawButtonWithoutCaption(QStylePainter &painter, QStyleOptionButton &option);

} // namespace portwerk
