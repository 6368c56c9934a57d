#pragma once
// Whether a control's caption fits inside it in the control's own font and style, and
// shrinking a scalable font until it does. MS Sans Serif fits every catalogued size; the
// fall-back sans serif is wider and may need a pixel or two less.

#include "ui/control_catalogue.h"

#include <QRect>
#include <QString>

class QWidget;

namespace portwerk {

// The rectangle, in the control's own coordinates, that its caption may fill.
QRect CaptionRoom(const QWidget &control, ControlKind kind);

// Whether the text fits the control's caption room in the control's font. A command button
// may wrap its caption onto further lines; every other kind shows one line.
bool CaptionFits(const QWidget &control, ControlKind kind, const QString &text);

// A room too narrow for the caption's first character is taken as deliberate (a control
// laid out to show nothing legible) and is not fitted.
bool CaptionCanShow(const QWidget &control, ControlKind kind, const QString &text);

// Shrinks the control's font, a pixel at a time down to kSmallestFontPixels, until its
// caption fits. Fixed-size (bitmap) fonts are left alone.
inline constexpr int kSmallestFontPixels = 7;
void FitCaptionFont(QWidget &control, ControlKind kind, const QString &text, bool fixedSizes);

} // namespace portwerk
