#pragma once
// A bit toggle: a check box drawn as a push button that stays pressed while it is set. The
// classic style marks a set button only by a sunken bevel and a faint dither of the light
// colour over the button face, which on today's near-white button face all but vanishes;
// a set toggle therefore fills its face inside the bevel with the palette's dark shade.

#include <QPushButton>

namespace portwerk {

class BitToggle : public QPushButton {
    Q_OBJECT
public:
    BitToggle(const QString &caption, QWidget *parent);

    // The face inside the bevel, which a set toggle fills.
    QRect FaceRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace portwerk
