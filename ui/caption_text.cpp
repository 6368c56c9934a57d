#include "ui/caption_text.h"

#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace portwerk {

void DrawCaptionText(QPainter &painter, const QWidget &control, const QRect &area, int flags,
                     const QString &text, QPalette::ColorRole role, bool syntheticBold) {
    for (int shift = 0; shift <= (syntheticBold ? 1 : 0); ++shift)
        control.style()->drawItemText(&painter, area.translated(shift, 0), flags, control.palette(),
                                      control.isEnabled(), text, role);
}

} // namespace portwerk
