#include "ui/main_window.h"

#include "port_access/field_text.h"
#include "ui/bit_toggle.h"
#include "ui/caption_button.h"
#include "ui/caption_fit.h"
#include "ui/caption_label.h"
#include "ui/line_control.h"
#include "ui/message_box_width.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace portwerk {

namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect PixelRect(const ControlEntry &entry) {
    return {TwipsToPixels(entry.left), TwipsToPixels(entry.top), TwipsToPixels(entry.width),
            TwipsToPixels(entry.height)};
}

QWidget *MakeControl(const ControlEntry &entry, QWidget *container) {
    const QString text = ToQString(entry.text);
    switch (entry.kind) {
    case ControlKind::BitToggle:
        return new BitToggle(text, container);
    case ControlKind::OptionButton: {
        auto *option = new QRadioButton(text, container);
        option->setChecked(entry.initial == 1);
        return option;
    }
    case ControlKind::Frame:
        return new QGroupBox(text, container);
    case ControlKind::CommandButton: {
        auto *button = new CaptionButton(text, container);
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    case ControlKind::TextField: {
        // The text comes after construction: QLineEdit shapes a text given to its constructor in
        // the application's default font, which nothing shows, before it takes its own font.
        auto *field = new QLineEdit(container);
        // Qt cuts a text at 32 767 characters; the fields keep whatever is typed or pasted, and
        // a number field reads the number its whole text begins with.
        field->setMaxLength(std::numeric_limits<int>::max());
        field->setText(text);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return field;
    }
    case ControlKind::Label:
        return new CaptionLabel(text, container);
    case ControlKind::Line: {
        const QPoint from(TwipsToPixels(entry.left), TwipsToPixels(entry.top));
        const QPoint to(TwipsToPixels(entry.left + entry.width), TwipsToPixels(entry.top + entry.height));
        return new LineControl(from, to, QColor::fromRgb(entry.initial), container);
    }
    case ControlKind::ScrollBar: {
        auto *scroll = new QScrollBar(Qt::Horizontal, container);
        scroll->setRange(entry.minimum, entry.maximum);
        scroll->setValue(static_cast<int>(entry.initial));
        scroll->setSingleStep(1);
        scroll->setPageStep(1);
        // A scroll bar inverts its keys by default (in Qt 6.4 that makes the right arrow key
        // step down); the COM number should go up to the right.
        scroll->setInvertedControls(false);
        scroll->setFocusPolicy(Qt::StrongFocus);
        return scroll;
    }
    }
    return nullptr;
}

bool HasCaption(ControlKind kind) {
    return kind == ControlKind::BitToggle || kind == ControlKind::OptionButton ||
           kind == ControlKind::Frame || kind == ControlKind::CommandButton || kind == ControlKind::Label;
}

const PanelButton &ControlWordButton(ChipIndex chip) {
    return *std::ranges::find_if(kPanelButtons, [chip](const PanelButton &button) {
        return button.chip == chip && button.operation == Operation::ControlRegisterWrite;
    });
}

} // namespace

MainWindow::MainWindow(RSCOM &serial, const ControlLook &look, QWidget *parent)
    : QWidget(parent), serial_(serial) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("PORTWERK"));
    if (QStyle *style = look.Style())
        setStyle(style);
    setFont(look.Font(ControlFont::Regular));
    resize(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips));

    BuildControls(look);
    SetTabOrder();
    WireHandlers();
    Form_Load();
    // The first control of the tab order; it takes the focus when the window is shown.
    Control("Command11")->setFocus();
}

// ---------------------------------------------------------------------------------------
// Building

void MainWindow::BuildControls(const ControlLook &look) {
    // Frames first: option buttons are placed inside them.
    std::vector<const ControlEntry *> order;
    for (const ControlEntry &entry : kControlCatalogue)
        if (entry.kind == ControlKind::Frame)
            order.push_back(&entry);
    for (const ControlEntry &entry : kControlCatalogue)
        if (entry.kind != ControlKind::Frame)
            order.push_back(&entry);

    for (const ControlEntry *entry : order) {
        QWidget *container = entry->container.empty() ? this : Control(entry->container);
        if (!container)
            qFatal("control %s: no container %s", entry->name.data(), entry->container.data());
        QWidget *control = MakeControl(*entry, container);
        control->setObjectName(ToQString(entry->name));
        if (QStyle *style = look.Style())
            control->setStyle(style);
        control->setFont(look.Font(entry->font));
        if (look.FixedSizes() && FontIsBold(entry->font)) {
            if (auto *caption = dynamic_cast<SyntheticBoldCaption *>(control))
                caption->SetSyntheticBold(true);
        }
        if (entry->kind != ControlKind::Line)
            control->setGeometry(PixelRect(*entry));
        if (!entry->tooltip.empty())
            control->setToolTip(ToQString(entry->tooltip));
        if (HasCaption(entry->kind))
            FitCaptionFont(*control, entry->kind, ToQString(entry->text), look.FixedSizes());
        controls_.emplace(entry->name, control);
    }
}

void MainWindow::SetTabOrder() {
    std::vector<const ControlEntry *> stops;
    for (const ControlEntry &entry : kControlCatalogue)
        if (entry.tabPosition != kNoTabStop)
            stops.push_back(&entry);
    std::ranges::sort(stops, {}, &ControlEntry::tabPosition);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(Control(stops[i - 1]->name), Control(stops[i]->name));
}

void MainWindow::WireHandlers() {
    // Option buttons on the window would otherwise join every option button inside the
    // frames as one group; each frame's pair gets its own group as well.
    auto *viewOptions = new QButtonGroup(this);
    viewOptions->addButton(Button("Option1"));
    viewOptions->addButton(Button("Option2"));
    connect(Button("Option1"), &QAbstractButton::clicked, this, [this] { Option1_Click(); });
    connect(Button("Option2"), &QAbstractButton::clicked, this, [this] { Option2_Click(); });

    connect(ScrollBar("HScroll1"), &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
    connect(Field("Text1"), &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    connect(Button("Command10"), &QAbstractButton::clicked, this, [this] { Command10_Click(); });
    connect(Button("Command11"), &QAbstractButton::clicked, this, [this] { Command11_Click(); });
    connect(Field("Text4"), &QLineEdit::textChanged, this, [this] { Text4_Change(); });

    for (const PortPanel &panel : kPortPanels) {
        auto *directions = new QButtonGroup(this);
        directions->addButton(Button(panel.inButton));
        directions->addButton(Button(panel.outButton));
        connect(Button(panel.inButton), &QAbstractButton::clicked, this,
                [this, &panel] { DirectionOption_Click(panel, Direction::In); });
        connect(Button(panel.outButton), &QAbstractButton::clicked, this,
                [this, &panel] { DirectionOption_Click(panel, Direction::Out); });
        for (int i = 0; i < panel.toggleCount; ++i)
            connect(Button(ToggleName(panel, i)), &QAbstractButton::clicked, this,
                    [this, &panel, i] { Check_Click(panel, i); });
        connect(Field(panel.valueField), &QLineEdit::textChanged, this,
                [this, &panel] { ValueField_Change(panel); });
    }

    for (const PanelButton &button : kPanelButtons)
        connect(Button(button.button), &QAbstractButton::clicked, this,
                [this, &button] { PanelButton_Click(button); });
}

// ---------------------------------------------------------------------------------------
// Window events

void MainWindow::Form_Load() {
    SetOuterHeight(kOneChipOuterHeightTwips);
    serial_.CLOSECOM();
    for (const PortPanel &panel : kPortPanels)
        for (int i = 0; i < panel.toggleCount; ++i)
            Control(ToggleName(panel, i))->hide();
    for (const ChipIndex chip : {ChipIndex::One, ChipIndex::Two}) {
        for (const PortPanel &panel : kPortPanels) {
            if (panel.chip != chip)
                continue;
            Field(panel.valueField)->hide();
            Button(panel.writeButton)->hide();
        }
        ports_.Config(chip) = ChipConfig{};
        const ControlWord word = UpdateControlWord(ports_, chip);
        Field(ControlWordButton(chip).shownIn)->setText(QString::fromStdString(NumberToFieldText(word)));
    }
}

void MainWindow::Form_Unload(bool &cancel) {
    static_cast<void>(cancel); // the window always closes
    serial_.CLOSECOM();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    bool cancel = false;
    Form_Unload(cancel);
    event->setAccepted(!cancel);
}

void MainWindow::Option1_Click() {
    SetOuterHeight(kOneChipOuterHeightTwips);
}

void MainWindow::Option2_Click() {
    SetOuterHeight(kTwoChipOuterHeightTwips);
}

// ---------------------------------------------------------------------------------------
// Outer height
//
// The views are outer heights, title bar and borders included, but Qt sizes the client
// area. Until a window manager has framed the window its frame counts as 0; it reports the
// frame shortly after the first show, with a move event. So the window keeps the outer
// height it was asked for and the frame height it assumed, and sizes the client once more
// whenever a move or resize shows a different frame. A resize by hand leaves the frame as
// it was, so the user's own height is never undone.

int OuterHeight(const QWidget &window) {
#ifdef _WIN32
    if (const WId handle = window.internalWinId()) {
        RECT outer{};
        if (GetWindowRect(reinterpret_cast<HWND>(handle), &outer))
            return qRound((outer.bottom - outer.top) / window.devicePixelRatio());
    }
#endif
    return window.frameGeometry().height();
}

namespace {

// What the title bar and borders add to the client height. On Windows both heights come from
// the system, whose window rectangle follows a resize of Qt's widget only a little later.
int FrameHeight(const QWidget &window) {
#ifdef _WIN32
    if (const WId handle = window.internalWinId()) {
        RECT outer{};
        RECT client{};
        if (GetWindowRect(reinterpret_cast<HWND>(handle), &outer) &&
            GetClientRect(reinterpret_cast<HWND>(handle), &client))
            return qRound(((outer.bottom - outer.top) - (client.bottom - client.top)) /
                          window.devicePixelRatio());
    }
#endif
    return window.frameGeometry().height() - window.height();
}

} // namespace

void MainWindow::SetOuterHeight(int twips) {
    wantedOuterHeight_ = TwipsToPixels(twips);
    assumedFrameHeight_ = FrameHeight(*this);
    resize(width(), std::max(1, wantedOuterHeight_ - assumedFrameHeight_));
}

void MainWindow::HoldOuterHeight() {
    if (wantedOuterHeight_ == 0 ||
        (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const int frameHeight = FrameHeight(*this);
    if (frameHeight == assumedFrameHeight_)
        return;
    assumedFrameHeight_ = frameHeight;
    resize(width(), std::max(1, wantedOuterHeight_ - frameHeight));
}

bool MainWindow::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        HoldOuterHeight();
    return handled;
}

// ---------------------------------------------------------------------------------------
// Serial connection

void MainWindow::HScroll1_Change() {
    connection_.ComNumber = static_cast<std::int16_t>(ScrollBar("HScroll1")->value());
    Field("Text1")->setText(QString::fromStdString(NumberToFieldText(connection_.ComNumber)));
}

void MainWindow::Text1_Change() {
    NormaliseCapped(Field("Text1"));
}

void MainWindow::Command10_Click() {
    if (OpenSelectedPort(serial_, connection_)) {
        Caption("Label16")->setText(QString::fromUtf8(kLabelOpened));
    } else {
        ReportOpenFailure();
        ShowNotAvailable(QString::fromStdString(NotAvailableMessage(connection_.ComNumber)));
    }
    SetUpLine(serial_);
}

void MainWindow::Command11_Click() {
    serial_.CLOSECOM();
    Caption("Label16")->setText(QString::fromUtf8(kLabelClosed));
}

// The box says only which port; why it failed goes to standard error, as one line.
void MainWindow::ReportOpenFailure() const {
    std::string line = "portwerk: " + NotAvailableMessage(connection_.ComNumber);
    if (const std::string reason = serial_.OpenFailureReason(); !reason.empty())
        line += ": " + reason;
    std::ranges::replace_if(
        line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void MainWindow::ShowNotAvailable(const QString &message) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("NotAvailableMessage"));
    // Some desktop themes put icons on standard buttons; this box has none anywhere.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    WidenForTitle(box);
    box.exec();
}

// ---------------------------------------------------------------------------------------
// Port group panels

void MainWindow::DirectionOption_Click(const PortPanel &panel, Direction direction) {
    DirectionFlag(ports_.Config(panel.chip), panel.group) = direction == Direction::In ? 1 : 0;
    const bool out = direction == Direction::Out;
    for (int i = 0; i < panel.toggleCount; ++i)
        Control(ToggleName(panel, i))->setVisible(out);
    Field(panel.valueField)->setVisible(out);
    Button(panel.writeButton)->setVisible(out);
    Field(panel.readField)->setVisible(!out);
    Button(panel.readButton)->setVisible(!out);
}

void MainWindow::Check_Click(const PortPanel &panel, int toggleIndex) {
    BitWeights &weights = bitWeights_[PanelSlot(panel.chip, panel.group)];
    const bool down = Button(ToggleName(panel, toggleIndex))->isChecked();
    weights[toggleIndex] = down ? ToggleWeight(panel, toggleIndex) : 0;
    int sum = 0;
    for (int i = 0; i < panel.toggleCount; ++i)
        sum += weights[i];
    ports_.Value(panel.chip, panel.group) = static_cast<GroupValue>(sum);
    Field(panel.valueField)->setText(QString::fromStdString(NumberToFieldText(sum)));
}

void MainWindow::ValueField_Change(const PortPanel &panel) {
    QLineEdit *field = Field(panel.valueField);
    const ValueFieldResult result = NormaliseValueField(field->text().toStdString(), panel.upperLimit);
    ports_.Value(panel.chip, panel.group) = result.groupValue;
    field->setText(QString::fromStdString(result.text));
}

void MainWindow::Text4_Change() {
    NormaliseCapped(Field("Text4"));
}

void MainWindow::NormaliseCapped(QLineEdit *field) {
    field->setText(QString::fromStdString(NormaliseCappedField(field->text().toStdString())));
}

void MainWindow::PanelButton_Click(const PanelButton &button) {
    const auto fieldText = [this](std::string_view name) { return Field(name)->text().toStdString(); };
    if (const auto shown = RunPanelButton(serial_, ports_, button, fieldText))
        Field(button.shownIn)->setText(QString::fromStdString(*shown));
}

// ---------------------------------------------------------------------------------------
// Controls by name

QWidget *MainWindow::Control(std::string_view name) const {
    const auto found = controls_.find(name);
    return found == controls_.end() ? nullptr : found->second;
}

namespace {
template <typename Widget> Widget *Expect(QWidget *control, std::string_view name) {
    auto *typed = qobject_cast<Widget *>(control);
    if (!typed)
        qFatal("no control %.*s of the expected kind", static_cast<int>(name.size()), name.data());
    return typed;
}
} // namespace

QLineEdit *MainWindow::Field(std::string_view name) const {
    return Expect<QLineEdit>(Control(name), name);
}
QAbstractButton *MainWindow::Button(std::string_view name) const {
    return Expect<QAbstractButton>(Control(name), name);
}
QLabel *MainWindow::Caption(std::string_view name) const {
    return Expect<QLabel>(Control(name), name);
}
QScrollBar *MainWindow::ScrollBar(std::string_view name) const {
    return Expect<QScrollBar>(Control(name), name);
}

} // namespace portwerk
