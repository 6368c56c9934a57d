#include "ui/caption_fit.h"

#include "ui/caption_button.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace portwerk {

namespace {

// QLineEdit keeps this many pixels between its frame and its text on either side.
constexpr int kLineEditHorizontalMargin = 2;

QRect ButtonRoom(const QWidget &control, QStyle::SubElement element) {
    QStyleOptionButton option;
    option.initFrom(&control);
    if (const auto *button = qobject_cast<const QAbstractButton *>(&control))
        option.text = button->text();
    return control.style()->subElementRect(element, &option, &control);
}

// Where the style puts a frame's label for a given title: the rectangle grows with the title.
QRect GroupBoxLabel(const QGroupBox &box, const QString &text) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = text;
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
}

// A title fits when its label stays inside the frame.
QRect FrameRoom(const QWidget &control) {
    const auto &box = static_cast<const QGroupBox &>(control);
    return GroupBoxLabel(box, box.title()).intersected(control.rect());
}

QRect TextFieldRoom(const QWidget &control) {
    QStyleOptionFrame option;
    option.initFrom(&control);
    option.lineWidth = control.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &control);
    const QRect contents = control.style()->subElementRect(QStyle::SE_LineEditContents, &option, &control);
    return contents.adjusted(kLineEditHorizontalMargin, 0, -kLineEditHorizontalMargin, 0);
}

// A double-struck bold caption is one pixel wider.
int SyntheticBoldExtra(const QWidget &control) {
    return HasSyntheticBold(control) ? 1 : 0;
}

} // namespace

QRect CaptionRoom(const QWidget &control, ControlKind kind) {
    switch (kind) {
    case ControlKind::BitToggle:
    case ControlKind::CommandButton:
        return ButtonRoom(control, QStyle::SE_PushButtonContents);
    case ControlKind::OptionButton:
        return ButtonRoom(control, QStyle::SE_RadioButtonContents);
    case ControlKind::Frame:
        return FrameRoom(control);
    case ControlKind::TextField:
        return TextFieldRoom(control);
    case ControlKind::Label:
        return control.contentsRect();
    case ControlKind::Line:
    case ControlKind::ScrollBar:
        break;
    }
    return control.rect();
}

bool CaptionFits(const QWidget &control, ControlKind kind, const QString &text) {
    if (text.isEmpty())
        return true;
    const QFontMetrics metrics(control.font());
    if (kind == ControlKind::Frame) {
        // The style sizes the label to the title in the font it draws it with.
        const QRect label = GroupBoxLabel(static_cast<const QGroupBox &>(control), text);
        return control.rect().contains(label) && label.width() >= metrics.horizontalAdvance(text);
    }
    const QRect room = CaptionRoom(control, kind).adjusted(0, 0, -SyntheticBoldExtra(control), 0);
    if (kind == ControlKind::CommandButton) {
        const QRect needed = metrics.boundingRect(room, CaptionButton::kCaptionFlags, text);
        return needed.width() <= room.width() && needed.height() <= room.height();
    }
    return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= control.height();
}

bool CaptionCanShow(const QWidget &control, ControlKind kind, const QString &text) {
    if (text.isEmpty())
        return true;
    QFont smallest = control.font();
    smallest.setPixelSize(kSmallestFontPixels);
    return QFontMetrics(smallest).horizontalAdvance(text.front()) <= CaptionRoom(control, kind).width();
}

void FitCaptionFont(QWidget &control, ControlKind kind, const QString &text, bool fixedSizes) {
    if (fixedSizes || !CaptionCanShow(control, kind, text))
        return;
    QFont font = control.font();
    while (!CaptionFits(control, kind, text) && font.pixelSize() > kSmallestFontPixels) {
        font.setPixelSize(font.pixelSize() - 1);
        control.setFont(font);
    }
}

} // namespace portwerk
