#include "ui/caption_label.h"

#include <QPainter>
#include <QStyle>

namespace portwerk {

CaptionLabel::CaptionLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CaptionLabel::paintEvent(QPaintEvent *event) {
    if (!syntheticBold_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    for (int shift : {0, 1})
        style()->drawItemText(&painter, area.translated(shift, 0), static_cast<int>(alignment()), palette(),
                              isEnabled(), text(), foregroundRole());
}

} // namespace portwerk
