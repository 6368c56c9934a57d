#include "ui/caption_text.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWidget>

namespace portwerk {

bool HasSyntheticBold(const QWidget &control) {
    const auto *caption = dynamic_cast<const SyntheticBoldCaption *>(&control);
    return caption && caption->SyntheticBold();
}

void DrawCaptionText(QPainter &painter, const QWidget &control, const QRect &area, int flags,
                     const QString &text, QPalette::ColorRole role, bool syntheticBold) {
    for (int shift = 0; shift <= (syntheticBold ? 1 : 0); ++shift)
        control.style()->drawItemText(&painter, area.translated(shift, 0), flags, control.palette(),
                                      control.isEnabled(), text, role);
}

QString DrawButtonWithoutCaption(QStylePainter &painter, QStyleOptionButton &option) {
    QString caption;
    caption.swap(option.text);
    painter.drawControl(QStyle::CE_PushButton, option);
    return caption;
}

} // namespace portwerk
