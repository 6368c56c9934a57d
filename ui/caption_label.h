#pragma once
// A fixed caption on the window's background, plain text, aligned to its top-left corner.
// Like CaptionButton it can draw a bold caption in a bitmap font twice, one pixel apart.

#include "ui/caption_text.h"

#include <QLabel>

namespace portwerk {

class CaptionLabel : public QLabel, public SyntheticBoldCaption {
    Q_OBJECT
public:
    CaptionLabel(const QString &text, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace portwerk
