#pragma once
// The caption drawing shared by CaptionButton and CaptionLabel.

#include <QPalette>
#include <QRect>

class QPainter;
class QString;
class QWidget;

namespace portwerk {

// Draws `text` into `area` with the control's style, palette and enabled state. A bitmap font
// has no bold face and Qt does not embolden it, so a synthetic-bold caption is drawn twice, one
// pixel apart.
void DrawCaptionText(QPainter &painter, const QWidget &control, const QRect &area, int flags,
                     const QString &text, QPalette::ColorRole role, bool syntheticBold);

} // namespace portwerk
