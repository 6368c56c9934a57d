#include "ui/message_box_width.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace portwerk {

namespace {
// The window icon, minimise, maximise and close, 24 px each, and 16 px margins on both sides:
// generous for the common window managers' themes.
constexpr int kTitleBarDecoration = 4 * 24 + 2 * 16;
} // namespace

int TitleBarWidth(const QString &title) {
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarDecoration;
}

void WidenForTitle(QMessageBox &box) {
    // QMessageBox recomputes its size from its layout whenever it is shown, so a minimum width
    // on the box itself is lost; a spacer across the layout's columns is not.
    auto *layout = qobject_cast<QGridLayout *>(box.layout());
    if (!layout)
        return;
    const int width = TitleBarWidth(box.windowTitle());
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), layout->rowCount(),
                    0, 1, layout->columnCount());
}

} // namespace portwerk
