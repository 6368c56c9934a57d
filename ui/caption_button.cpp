#include "ui/caption_button.h"

#include "ui/caption_text.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace portwerk {

QRect CaptionButton::CaptionRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

void CaptionButton::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = DrawButtonWithoutCaption(painter, option);

    QRect area = CaptionRect();
    if (isDown() || isChecked())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    if (syntheticBold_)
        area.adjust(0, 0, -1, 0);
    DrawCaptionText(painter, *this, area, kCaptionFlags, caption, QPalette::ButtonText, syntheticBold_);
}

} // namespace portwerk
