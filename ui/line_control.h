#pragma once
// A straight one-pixel line in a colour, drawn between two points of the window.

#include <QColor>
#include <QPoint>
#include <QWidget>

namespace portwerk {

class LineControl : public QWidget {
    Q_OBJECT
public:
    // The end points are in the parent's pixels; the widget covers the line and no more.
    LineControl(QPoint from, QPoint to, QColor colour, QWidget *parent);

    QPoint From() const { return from_; }
    QPoint To() const { return to_; }
    QColor Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPoint from_;
    QPoint to_;
    QColor colour_;
};

} // namespace portwerk
