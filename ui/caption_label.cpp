#include "ui/caption_label.h"

#include "ui/caption_text.h"

#include <QPainter>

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
    DrawCaptionText(painter, *this, contentsRect(), static_cast<int>(alignment()), text(), foregroundRole(),
                    true);
}

} // namespace portwerk
