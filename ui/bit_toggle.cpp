#include "ui/bit_toggle.h"

#include "ui/caption_text.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace portwerk {

namespace {
// The classic button bevel: a light and a dark line on each side.
constexpr int kBevelWidth = 2;
} // namespace

BitToggle::BitToggle(const QString &caption, QWidget *parent) : QPushButton(caption, parent) {
    setCheckable(true);
    setAutoDefault(false);
}

QRect BitToggle::FaceRect() const {
    return rect().adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth);
}

void BitToggle::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = DrawButtonWithoutCaption(painter, option);
    if (isChecked())
        painter.fillRect(FaceRect(), palette().brush(QPalette::Dark));

    option.text = caption;
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

} // namespace portwerk
