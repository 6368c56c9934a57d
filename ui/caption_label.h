#pragma once
// A fixed caption on the window's background, plain text, aligned to its top-left corner.
// Like CaptionButton it can draw a bold caption in a bitmap font twice, one pixel apart.

#include <QLabel>

namespace portwerk {

class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    CaptionLabel(const QString &text, QWidget *parent);

    void SetSyntheticBold(bool on) { syntheticBold_ = on; }
    bool SyntheticBold() const { return syntheticBold_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool syntheticBold_ = false;
};

} // namespace portwerk
