#include "ui/line_control.h"

#include <QPainter>

namespace portwerk {

LineControl::LineControl(QPoint from, QPoint to, QColor colour, QWidget *parent)
    : QWidget(parent), from_(from), to_(to), colour_(colour) {
    setGeometry(QRect(from, to).normalized());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineControl::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(QPen(colour_, 0));
    painter.drawLine(from_ - pos(), to_ - pos());
}

} // namespace portwerk
