#pragma once
// A command button whose caption wraps onto further lines when it is wider than the
// button, as "Write  Contr.-Reg." does in its two-line button. text() keeps the caption.

#include "ui/caption_text.h"

#include <QPushButton>

namespace portwerk {

class CaptionButton : public QPushButton, public SyntheticBoldCaption {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // Where the caption is drawn, and the flags it is drawn with.
    QRect CaptionRect() const;
    static constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace portwerk
