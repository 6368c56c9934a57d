#pragma once
// What CaptionButton and CaptionLabel share: drawing the caption, bold in a bitmap font.

#include <QPalette>
#include <QRect>

class QPainter;
class QString;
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

} // namespace portwerk
