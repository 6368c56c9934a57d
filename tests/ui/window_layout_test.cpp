// The window as laid out: every control of the catalogue built as catalogued, the layout
// checked against the panel pattern of the design (an independent statement of the same
// places and texts), the tab order, fonts and fitting captions, the start-up state and the
// two views.

#include "tests/support/recording_rscom.h"
#include "tests/support/window_driver.h"
#include "ui/bit_toggle.h"
#include "ui/bitmap_strikes.h"
#include "ui/caption_button.h"
#include "ui/caption_fit.h"
#include "ui/caption_label.h"
#include "ui/control_catalogue.h"
#include "ui/control_look.h"
#include "ui/line_control.h"
#include "ui/main_window.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScrollBar>
#include <QSet>
#include <QtTest>

#include <functional>

using namespace portwerk;
using portwerk::testing::ButtonOf;
using portwerk::testing::ClickOption;
using portwerk::testing::FieldOf;
using portwerk::testing::Find;
using portwerk::testing::RecordingRscom;

namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect Px(int left, int top, int width, int height) {
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel};
}

const char *ClassOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::BitToggle:
        return "portwerk::BitToggle";
    case ControlKind::OptionButton:
        return "QRadioButton";
    case ControlKind::Frame:
        return "QGroupBox";
    case ControlKind::CommandButton:
        return "portwerk::CaptionButton";
    case ControlKind::TextField:
        return "QLineEdit";
    case ControlKind::Label:
        return "portwerk::CaptionLabel";
    case ControlKind::Line:
        return "portwerk::LineControl";
    case ControlKind::ScrollBar:
        return "QScrollBar";
    }
    return "";
}

QString TextOf(const QWidget *control) {
    if (auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    if (auto *field = qobject_cast<const QLineEdit *>(control))
        return field->text();
    if (auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (auto *frame = qobject_cast<const QGroupBox *>(control))
        return frame->title();
    return {};
}

// One control as the design states it: place and size in twips, caption or start text and
// tooltip. Texts are checked as they stand right after start-up.
struct Expected {
    QString name;
    int left, top, width, height;
    QString text;
    QString tooltip;
};

// The design, stated by rows and columns rather than control by control.
QList<Expected> DesignedLayout() {
    QList<Expected> rows = {
        {"Option1", 240, 2760, 975, 375, "1 x 8255", "1 Portbaustein"},
        {"Option2", 1440, 2760, 1095, 375, "2 x 8255", "2 Portbausteine"},
        {"Command10", 2760, 2760, 975, 375, "OPEN", "COM- Schnittstelle öffnen"},
        {"HScroll1", 3840, 2880, 1095, 255, "", ""},
        {"Label3", 5040, 2880, 495, 375, "COM", ""},
        {"Text1", 5760, 2880, 375, 285, "1", "Nummer der COM-Schnittstelle"},
        {"Label16", 6480, 2880, 1335, 255, "geschlossen", ""},
        {"Command11", 7920, 2760, 975, 360, "CLOSE", "COM-schnittstelle schlließen"},
        {"Label1", 240, 3720, 15, 135, "Label1", ""},
        {"Label14", 240, 600, 1095, 255, "   8255 -1", ""},
        {"Label2", 480, 3840, 735, 375, "8255-2", ""},
        {"Command13", 240, 960, 1095, 615, "Write  Contr.-Reg.", "Byte an Contr.-Reg. übertragen"},
        {"Command1", 240, 4200, 1095, 615, "Write  Contr.-Reg.", "Byte an Contr.-Reg. übertragen"},
        {"Text4", 600, 1800, 495, 375, " 155", ""},
        {"Text24", 600, 5040, 495, 375, " 155", ""},
        // Option buttons, placed inside their frames.
        {"Option5", 360, 240, 615, 315, "In", ""},
        {"Option6", 1080, 240, 615, 315, "Out", ""},
        {"Option7", 360, 240, 615, 255, "In", ""},
        {"Option8", 1080, 240, 615, 255, "Out", ""},
        {"Option9", 360, 240, 615, 255, "In", ""},
        {"Option10", 1080, 240, 615, 255, "Out", ""},
        {"Option11", 360, 240, 495, 255, "In", ""},
        {"Option12", 1080, 240, 615, 255, "Out", ""},
        {"Option25", 240, 240, 615, 195, "In", ""},
        {"Option26", 1080, 240, 615, 255, "Out", ""},
        {"Option27", 240, 240, 495, 255, "In", ""},
        {"Option28", 1080, 240, 615, 255, "Out", ""},
        {"Option29", 240, 240, 495, 255, "In", ""},
        {"Option30", 1080, 240, 615, 255, "Out", ""},
        {"Option31", 240, 240, 615, 255, "In", ""},
        {"Option32", 1080, 240, 615, 255, "Out", ""},
    };

    // Places in a panel by group (A, B, C0-3, C4-7), chip 1's top edges; chip 2 adds 3240.
    const int frameTop[] = {120, 720, 1320, 1920};
    const int sideLeft[] = {3480, 6360, 3480, 6360};
    const int fieldLeft[] = {5640, 8520, 5640, 8520};
    const int writeTop[] = {360, 360, 1560, 1560};
    const int readTop[] = {720, 720, 1920, 1920};
    const int togglesRight[] = {5160, 8040, 5160, 8040}; // left edge of the rightmost toggle
    const int highestBit[] = {7, 7, 3, 7};
    const int toggleCount[] = {8, 8, 4, 4};

    struct Side {
        const char *frame, *frameCaption;
        int firstToggle; // lowest bit's toggle
        const char *write, *writeCaption, *writeTip, *value;
        const char *read, *readCaption, *readTip, *readField, *readStart;
    };
    const Side chips[2][4] = {
        {{"Frame1", "Port   A", 1, "Command14", "Write Port A", "Byte an Port A ausgeben", "Text5",
          "Command15", "Read Port A", "Byte von Port A lesen", "Text6", "255"},
         {"Frame2", "Port   B", 9, "Command16", "Write Port B", "Byte an Port B ausgeben", "Text7",
          "Command17", "Read Port B", "Byte von Port B lesen", "Text8", "255"},
         {"Frame3", "Port C0-3", 17, "Command18", "Write Port C0-3", "Halbbyte an Port C0-3 ausgeben",
          "Text9", "Command19", "Read Port C0-3", "Halbbyte von PortC0-3 lesen", "Text10", "15"},
         {"Frame4", "Port C4-7", 21, "Command20", "Write PortC4-7", "Halbbyte an PortC4-7 ausgeben", "Text11",
          "Command21", "Read PortC4-7", "Halbbyte von PortC4-7 lesen", "Text12", "15"}},
        {{"Frame5", "Port A", 25, "Command34", "Write Port A", "Byte an PortA ausgeben", "Text25",
          "Command35", "Read Port A", "Byte von PortA lesen", "Text26", "255"},
         {"Frame6", "Port B", 33, "Command36", "Write Port B", "Byte an PortB ausgeben", "Text27",
          "Command37", "Read Port B", "Byte von PortB lesen", "Text28", "255"},
         {"Frame7", "Port C0-3", 41, "Command38", "Write PortC0-3", "Halbbyte an PortC0-3 ausgeben", "Text29",
          "Command39", "Read PortC0-3", "Halbbyte von PortC0-3 lesen", "Text30", "15"},
         {"Frame8", "PortC4-7", 45, "Command40", "Write PortC4-7", "Halbbyte an PortC4-7 ausgeben", "Text31",
          "Command41", "Read PortC4-7", "Halbbyte von PortC4-7 lesen", "Text32", "15"}},
    };
    for (int chip = 0; chip < 2; ++chip) {
        const int down = 3240 * chip;
        for (int g = 0; g < 4; ++g) {
            const Side &side = chips[chip][g];
            rows.append({side.frame, 1440, frameTop[g] + down, 1935, 615, side.frameCaption, ""});
            rows.append(
                {side.write, sideLeft[g], writeTop[g] + down, 1935, 375, side.writeCaption, side.writeTip});
            rows.append({side.value, fieldLeft[g], writeTop[g] + down, 495, 375, "0", ""});
            rows.append(
                {side.read, sideLeft[g], readTop[g] + down, 1935, 375, side.readCaption, side.readTip});
            rows.append({side.readField, fieldLeft[g], readTop[g] + down, 495, 375, side.readStart, ""});
            // Lowest bit at the right end, 240 twips apart.
            for (int k = 0; k < toggleCount[g]; ++k)
                rows.append({QStringLiteral("Check%1").arg(side.firstToggle + k), togglesRight[g] - 240 * k,
                             readTop[g] + down, 255, 255,
                             QString::number(highestBit[g] - toggleCount[g] + 1 + k), ""});
        }
    }
    return rows;
}

// The tab order of the design; "a/b" is an option group, entered at its selected button.
// clang-format off
const QStringList kTabOrder = {
    "Command11", "Command10", "Text4", "Command13", "Text5", "Command14", "Text6", "Text7", "Command16",
    "Text8", "Command18", "Text9", "Text10", "Command15", "Command17", "Command19", "Command20", "Text11",
    "Text12", "Command21", "Option5/Option6", "Option7/Option8", "Option9/Option10", "Option11/Option12",
    "Command1", "Command34", "Command35", "Text25", "Text26", "Command36", "Command37", "Text27", "Text28",
    "Command38", "Command39", "Command40", "Command41", "Text29", "Text30", "Text31", "Text32", "Text24",
    "Option25/Option26", "Option27/Option28", "Option29/Option30", "Option31/Option32", "Text1", "HScroll1",
    // Check1..Check24, the view options, Check25..Check48 follow (added below).
};
// clang-format on

QStringList FullTabOrder() {
    QStringList order = kTabOrder;
    for (int i = 1; i <= 24; ++i)
        order << QStringLiteral("Check%1").arg(i);
    order << "Option1/Option2";
    for (int i = 25; i <= 48; ++i)
        order << QStringLiteral("Check%1").arg(i);
    return order;
}

// The stops that Tab visits from Command11 round to Command11 again.
QStringList WalkTabOrder(QWidget &window) {
    QStringList visited;
    ButtonOf(window, "Command11")->setFocus();
    for (int i = 0; i < 200; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            break;
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
        if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "Command11")
            break;
    }
    return visited;
}

QStringList ExpectedTabStops(const QWidget &window) {
    QStringList expected;
    for (const QString &stop : FullTabOrder()) {
        if (stop.contains('/')) {
            const QStringList pair = stop.split('/');
            expected << (ButtonOf(window, pair[0])->isChecked() ? pair[0] : pair[1]);
        } else if (Find(window, stop)->isVisible()) {
            expected << stop;
        }
    }
    return expected;
}

int ClientBottomOf(const QWidget &control) {
    return control.mapTo(control.window(), QPoint(0, control.height())).y();
}

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

public:
    // The window's font engine, chosen before QTEST_MAIN makes the application.
    static void initMain() { portwerk::SelectFontEngine(); }

private slots:
    void everyControlIsBuiltAsCatalogued();
    void layoutMatchesTheDesign();
    void tabOrderFollowsTheDesign();
    void fontsAreTheCataloguedFaces();
    void chipLabelsAreTallerThanTheCaptions();
    void strikeCopyOfTheBitmapFont();
    void captionsAreDrawnInTheFilesStrikes();
    void setTogglesStandOut();
    void captionsFitTheirControls();
    void captionsFitWithTheFallbackFont();
    void startUpState();
    void viewOptionsSetTheOuterHeight();
    void viewSwitchAfterHandResizeKeepsTheWidth();
};

void WindowLayoutTest::everyControlIsBuiltAsCatalogued() {
    RecordingRscom serial;
    MainWindow window(serial);

    QSet<QString> names;
    for (const ControlEntry &entry : kControlCatalogue) {
        const QString name = Q(entry.name);
        QVERIFY2(!names.contains(name), qPrintable("catalogued twice: " + name));
        names.insert(name);

        QWidget *control = window.findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable("not built: " + name));
        QVERIFY2(control == window.Control(entry.name), qPrintable(name));
        QCOMPARE(control->metaObject()->className(), ClassOf(entry.kind));
        const QWidget *container = entry.container.empty() ? &window : window.Control(entry.container);
        QVERIFY2(control->parentWidget() == container, qPrintable("container of " + name));

        if (entry.kind == ControlKind::Line) {
            auto *line = qobject_cast<LineControl *>(control);
            QCOMPARE(line->From(), QPoint(entry.left, entry.top) / kTwipsPerPixel);
            QCOMPARE(line->To(), QPoint(entry.left + entry.width, entry.top + entry.height) / kTwipsPerPixel);
            QCOMPARE(line->Colour(), QColor(192, 192, 192));
            QCOMPARE(line->height(), 1);
        } else {
            QCOMPARE(control->geometry(), Px(entry.left, entry.top, entry.width, entry.height));
        }
        QCOMPARE(control->toolTip(), Q(entry.tooltip));
        QCOMPARE(control->focusPolicy() != Qt::NoFocus, entry.tabPosition != kNoTabStop);
        if (auto *option = qobject_cast<QRadioButton *>(control))
            QCOMPARE(option->isChecked(), entry.initial == 1);
        if (auto *scroll = qobject_cast<QScrollBar *>(control)) {
            QCOMPARE(scroll->minimum(), 1);
            QCOMPARE(scroll->maximum(), 12);
            QCOMPARE(scroll->value(), 1);
            QCOMPARE(scroll->singleStep(), 1);
            QCOMPARE(scroll->pageStep(), 1);
        }
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
            QCOMPARE(button->isCheckable(), entry.kind == ControlKind::BitToggle);
        }
        if (auto *field = qobject_cast<QLineEdit *>(control))
            QCOMPARE(field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }
    QCOMPARE(names.size(), 121);
}

void WindowLayoutTest::layoutMatchesTheDesign() {
    RecordingRscom serial;
    MainWindow window(serial);

    const QList<Expected> design = DesignedLayout();
    QSet<QString> covered;
    for (const Expected &row : design) {
        QWidget *control = Find(window, row.name);
        QCOMPARE(control->geometry(), Px(row.left, row.top, row.width, row.height));
        QCOMPARE(TextOf(control), row.text);
        QCOMPARE(control->toolTip(), row.tooltip);
        covered.insert(row.name);
    }
    // With the two lines, the design names every control.
    QCOMPARE(covered.size() + 2, 121);
    auto *line1 = Find<LineControl>(window, "Line1");
    auto *line2 = Find<LineControl>(window, "Line2");
    QCOMPARE(line1->From(), QPoint(16, 176)); // 240, 2640
    QCOMPARE(line1->To(), QPoint(600, 176));  // 9000, 2640
    QCOMPARE(line2->From(), QPoint(16, 216)); // 240, 3240
    QCOMPARE(line2->To(), QPoint(600, 216));  // 9000, 3240
}

void WindowLayoutTest::tabOrderFollowsTheDesign() {
    RecordingRscom serial;
    MainWindow window(serial);
    QVERIFY(portwerk::testing::ShowWindow(window));
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("Command11"));

    // At start every group is In: toggles, value fields and write buttons are skipped, and
    // chip 2's controls are reached by keyboard although the view cuts them off.
    QCOMPARE(WalkTabOrder(window), ExpectedTabStops(window));
    QVERIFY(WalkTabOrder(window).contains("Command41"));

    // Every group Out, and the two-chip view: now the output sides are stops.
    for (const char *out : {"Option6", "Option8", "Option10", "Option12", "Option26", "Option28", "Option30",
                            "Option32", "Option2"})
        ClickOption(ButtonOf(window, out));
    const QStringList walked = WalkTabOrder(window);
    QCOMPARE(walked, ExpectedTabStops(window));
    QVERIFY(walked.contains("Check48") && walked.contains("Option2") && !walked.contains("Option1"));

    // The arrow keys move between the two buttons of an option group and select.
    ButtonOf(window, "Option6")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("Option5"));
    QVERIFY(ButtonOf(window, "Option5")->isChecked());
    QVERIFY(FieldOf(window, "Text6")->isVisible());
}

void WindowLayoutTest::fontsAreTheCataloguedFaces() {
    RecordingRscom serial;
    const ControlLook &look = ControlLook::Standard();
    MainWindow window(serial, look);
    const bool msSansSerif = !MsSansSerifFile().isEmpty();
    QCOMPARE(look.Family() == "MS Sans Serif", msSansSerif);

    for (const ControlEntry &entry : kControlCatalogue) {
        const QFont font = window.Control(entry.name)->font();
        QCOMPARE(font.family(), look.Family());
        QCOMPARE(font.bold(), entry.font != ControlFont::Regular);
        // The catalogued faces: 8.25 pt is 11 px and 9.75 pt 13 px at 96 dpi, or the bitmap
        // look-alike's 13 px and 16 px strikes, which count the whole cell.
        const bool chipLabel = entry.font == ControlFont::ChipLabel;
        if (look.FixedSizes())
            QCOMPARE(font.pixelSize(), chipLabel ? 16 : 13);
        else
            QCOMPARE(font.pixelSize(), chipLabel ? 13 : 11);
        if (msSansSerif) {
            QCOMPARE(QFontInfo(font).family(), QString("MS Sans Serif"));
            QCOMPARE(QFontInfo(font).pixelSize(), font.pixelSize()); // the strike asked for
        }
        // The bitmap font has no bold face: bold captions are drawn double-struck.
        QCOMPARE(HasSyntheticBold(*window.Control(entry.name)),
                 msSansSerif && entry.font != ControlFont::Regular);
    }
    const QFont bold = window.Control("Command10")->font();
    QVERIFY(bold.bold() && !window.Control("Command14")->font().bold() &&
            window.Control("Label2")->font().bold());
}

namespace {

// The widest text that the system writes into each field (a user may type longer ones).
QString WidestText(std::string_view name) {
    if (name == "Text1")
        return " 12"; // from the scroll bar
    if (name == "Text9" || name == "Text29")
        return " 15";
    return " 255";
}

void CheckCaptionsFit(const MainWindow &window) {
    for (const ControlEntry &entry : kControlCatalogue) {
        const QWidget &control = *window.Control(entry.name);
        const QString text = Q(entry.text);
        if (entry.kind == ControlKind::TextField) {
            QVERIFY2(CaptionFits(control, entry.kind, text), qPrintable(Q(entry.name)));
            QVERIFY2(CaptionFits(control, entry.kind, WidestText(entry.name)), qPrintable(Q(entry.name)));
            continue;
        }
        if (text.isEmpty())
            continue;
        if (entry.name == "Label1") {
            // One pixel wide by design: it shows nothing legible at any size.
            QVERIFY(!CaptionCanShow(control, entry.kind, text));
            continue;
        }
        QVERIFY2(CaptionFits(control, entry.kind, text), qPrintable(Q(entry.name) + ": " + text));
    }
}

} // namespace

namespace {

// Rows of the control's rendered picture that hold any dark pixel: the height of its text.
int InkHeight(QWidget &control) {
    const QImage picture = control.grab().toImage();
    int first = -1, last = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// The chip labels are 9.75 pt against the 8.25 pt of "COM": their digits stand taller than its
// capitals, and stay inside their catalogued rectangles.
void CheckChipLabelsStandOut(MainWindow &window) {
    const int caption = InkHeight(*Find(window, "Label3"));
    QVERIFY(caption > 0);
    for (const char *name : {"Label14", "Label2"}) {
        QWidget &label = *Find(window, name);
        QVERIFY2(
            InkHeight(label) > caption,
            qPrintable(QStringLiteral("%1: %2 px, COM %3 px").arg(name).arg(InkHeight(label)).arg(caption)));
        QVERIFY2(CaptionFits(label, ControlKind::Label, TextOf(&label)), name);
    }
}

} // namespace

void WindowLayoutTest::chipLabelsAreTallerThanTheCaptions() {
    RecordingRscom serial;
    MainWindow window(serial);
    CheckChipLabelsStandOut(window);
    MainWindow fallback(serial, ControlLook::Fallback());
    CheckChipLabelsStandOut(fallback);
}

void WindowLayoutTest::strikeCopyOfTheBitmapFont() {
    if (MsSansSerifFile().isEmpty())
        QSKIP("no MS Sans Serif look-alike installed");
    QFile file(MsSansSerifFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray font = file.readAll();

    const QByteArray copy = WithStrikeFirst(font, 16);
    QCOMPARE(copy.size(), font.size());
    QVERIFY(copy != font);
    QCOMPARE(WithStrikeFirst(copy, 13).size(), font.size());
    QVERIFY(WithStrikeFirst(font, 15).isEmpty()); // no such strike

    // A file cut short gives nothing, or a copy as short, and never a read past its end (the
    // sanitizer build watches the reads): every cut in the table directory, then every 97th.
    for (qsizetype length = 0; length < font.size(); length += length < 512 ? 1 : 97) {
        const qsizetype size = WithStrikeFirst(font.left(length), 16).size();
        QVERIFY2(size == 0 || size == length, qPrintable(QString::number(length)));
    }
}

namespace {

// A glyph as drawn by `draw` in black on white, cut to its ink, one string of '#' and '.' a row:
// comparable wherever it was drawn, and legible in a failure message.
QStringList InkRows(const std::function<void(QPainter &)> &draw) {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.setPen(Qt::black);
        draw(painter);
    }
    QRect ink;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    QStringList rows;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        QString row;
        for (int x = ink.left(); x <= ink.right(); ++x)
            row += qGray(picture.pixel(x, y)) < 128 ? u'#' : u'.';
        rows += row;
    }
    return rows;
}

} // namespace

// The window's captions are the look-alike's own glyph bitmaps, of the strike that the size
// counts: each character drawn in a control's font has the ink that the file's strike of that
// size draws, read from the file past every font database (on Windows the one that matters).
void WindowLayoutTest::captionsAreDrawnInTheFilesStrikes() {
    if (MsSansSerifFile().isEmpty())
        QSKIP("no MS Sans Serif look-alike installed");
    QFile file(MsSansSerifFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    RecordingRscom serial;
    MainWindow window(serial);
    const QPointF origin(16, 40);
    // "Write Port A" is regular; "8255 -1" is a chip label, in the larger strike.
    for (const auto &[name, pixels] : {std::pair{"Command14", 13}, std::pair{"Label2", 16}}) {
        const QFont font = window.Control(name)->font();
        const QRawFont strike(data, pixels);
        QVERIFY(strike.isValid());
        for (const QChar character : QStringLiteral("Read Port C0-3 8255 -1")) {
            if (character.isSpace())
                continue;
            const QStringList drawn = InkRows([&](QPainter &painter) {
                painter.setFont(font);
                painter.drawText(origin, QString(character));
            });
            const QStringList wanted = InkRows([&](QPainter &painter) {
                QGlyphRun run;
                run.setRawFont(strike);
                run.setGlyphIndexes(strike.glyphIndexesForString(QString(character)));
                run.setPositions({QPointF(0, 0)});
                painter.drawGlyphRun(origin, run);
            });
            QVERIFY2(!wanted.isEmpty() && drawn == wanted,
                     qPrintable(QStringLiteral("%1 '%2' at %3 px:\n%4\nwanted\n%5")
                                    .arg(name, character)
                                    .arg(pixels)
                                    .arg(drawn.join('\n'), wanted.join('\n'))));
        }
    }
}

namespace {
double MeanGrey(const QImage &picture, const QRect &area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(picture.pixel(x, y));
    return sum / (area.width() * area.height());
}
} // namespace

// A set toggle must read as pressed at a glance: its face clearly darker than a released
// one's, at 100 % and when the picture is drawn at twice the pixels.
void WindowLayoutTest::setTogglesStandOut() {
    RecordingRscom serial;
    MainWindow window(serial);
    QVERIFY(portwerk::testing::ShowWindow(window));
    ClickOption(ButtonOf(window, "Option6"));
    portwerk::testing::Click(ButtonOf(window, "Check1"));
    QVERIFY(ButtonOf(window, "Check1")->isChecked() && !ButtonOf(window, "Check2")->isChecked());

    for (const qreal scale : {1.0, 2.0}) {
        double face[2];
        for (const int bit : {0, 1}) {
            auto *toggle = Find<BitToggle>(window, QStringLiteral("Check%1").arg(bit + 1));
            QPixmap picture(toggle->size() * scale);
            picture.setDevicePixelRatio(scale);
            toggle->render(&picture);
            const QRect area = toggle->FaceRect();
            face[bit] = MeanGrey(picture.toImage(), QRect(area.topLeft() * scale, area.size() * scale));
        }
        QVERIFY2(
            face[1] - face[0] > 40,
            qPrintable(QStringLiteral("at %1x: set %2, released %3").arg(scale).arg(face[0]).arg(face[1])));
    }
}

void WindowLayoutTest::captionsFitTheirControls() {
    RecordingRscom serial;
    MainWindow window(serial);
    CheckCaptionsFit(window);

    // "Write  Contr.-Reg." is wider than its button and wraps to two lines inside it.
    auto *button = Find<CaptionButton>(window, "Command13");
    const QFontMetrics metrics(button->font());
    QVERIFY(metrics.horizontalAdvance(button->text()) > button->CaptionRect().width());
    const QRect wrapped =
        metrics.boundingRect(button->CaptionRect(), CaptionButton::kCaptionFlags, button->text());
    QCOMPARE(qRound(double(wrapped.height()) / metrics.lineSpacing()), 2);
}

void WindowLayoutTest::captionsFitWithTheFallbackFont() {
    RecordingRscom serial;
    MainWindow window(serial, ControlLook::Fallback());
    QCOMPARE(window.Control("Command11")->font().family(), ControlLook::Fallback().Family());
    CheckCaptionsFit(window);
}

void WindowLayoutTest::startUpState() {
    RecordingRscom serial;
    MainWindow window(serial);
    // Start-up closes whatever port the library holds and sends nothing.
    QCOMPARE(serial.calls, (std::vector<portwerk::testing::Call>{{"CLOSECOM"}}));
    QVERIFY(portwerk::testing::ShowWindow(window));

    QTRY_COMPARE(OuterHeight(window), 253); // 3800 twips, frame included
    QCOMPARE(window.width(), 616);          // the client width, 9240 twips
    QVERIFY(ButtonOf(window, "Option1")->isChecked());
    QVERIFY(!ButtonOf(window, "Option2")->isChecked());
    for (const PortPanel &panel : kPortPanels) {
        QVERIFY(ButtonOf(window, Q(panel.inButton))->isChecked());
        QVERIFY(!ButtonOf(window, Q(panel.outButton))->isChecked());
        for (int i = 0; i < panel.toggleCount; ++i) {
            QVERIFY(!Find(window, Q(ToggleName(panel, i)))->isVisible());
            QVERIFY(!ButtonOf(window, Q(ToggleName(panel, i)))->isChecked());
        }
        QVERIFY(!Find(window, Q(panel.valueField))->isVisible());
        QVERIFY(!Find(window, Q(panel.writeButton))->isVisible());
        QVERIFY(Find(window, Q(panel.readField))->isVisible());
        QVERIFY(Find(window, Q(panel.readButton))->isVisible());
        // Start texts without a blank, until the system first rewrites them.
        QCOMPARE(FieldOf(window, Q(panel.valueField))->text(), QString("0"));
        QCOMPARE(FieldOf(window, Q(panel.readField))->text(),
                 QString(panel.group == PortGroup::A || panel.group == PortGroup::B ? "255" : "15"));
        QCOMPARE(DirectionFlag(window.Ports().config[ChipSlot(panel.chip)], panel.group), 1);
        QCOMPARE(window.Ports().groupValue[ChipSlot(panel.chip)][GroupSlot(panel.group)], 0);
    }
    QCOMPARE(FieldOf(window, "Text4")->text(), QString(" 155"));
    QCOMPARE(FieldOf(window, "Text24")->text(), QString(" 155"));
    QCOMPARE(window.Ports().controlWord, (std::array<ControlWord, 2>{155, 155}));
    QCOMPARE(FieldOf(window, "Text1")->text(), QString("1"));
    QCOMPARE(portwerk::testing::StatusText(window), QString("geschlossen"));
    QCOMPARE(Find<QScrollBar>(window, "HScroll1")->value(), 1);
    QCOMPARE(window.Connection().ComNumber, 1);
    QCOMPARE(window.Connection().OpenResult, 0);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("Command11"));
    QCOMPARE(window.windowTitle(), QString("PORTWERK"));
    QCOMPARE(window.objectName(), QString("Form1"));
    QCOMPARE(serial.calls.size(), 1u);
}

void WindowLayoutTest::viewOptionsSetTheOuterHeight() {
    RecordingRscom serial;
    MainWindow window(serial);
    QVERIFY(portwerk::testing::ShowWindow(window));
    QTRY_COMPARE(OuterHeight(window), 253);
    // One-chip view: the common row shows down to Line2, chip 2's panel is cut off (how
    // much of its top edge still shows depends on the frame's height).
    QVERIFY(ClientBottomOf(*Find(window, "Line2")) <= window.height());
    QVERIFY(Find(window, "Frame6")->y() >= window.height());

    // Some panel state that the view switch must leave alone.
    ClickOption(ButtonOf(window, "Option6"));
    portwerk::testing::Click(ButtonOf(window, "Check1"));
    auto snapshot = [&window] {
        QMap<QString, QString> state;
        for (const ControlEntry &entry : kControlCatalogue) {
            const QWidget *control = window.Control(entry.name);
            const auto *button = qobject_cast<const QAbstractButton *>(control);
            state[Q(entry.name)] = TextOf(control) + (control->isVisible() ? " shown" : " hidden") +
                                   (button && button->isChecked() ? " set" : "") +
                                   QString(" at %1,%2").arg(control->x()).arg(control->y());
        }
        state.remove("Option1"); // the view options themselves
        state.remove("Option2");
        return state;
    };
    const auto before = snapshot();
    serial.Clear();

    ClickOption(ButtonOf(window, "Option2"));
    QTRY_COMPARE(OuterHeight(window), 427); // 6400 twips
    // Chip 2's panel shows down to its lowest row.
    QVERIFY(ClientBottomOf(*Find(window, "Frame8")) <= window.height());
    QVERIFY(ClientBottomOf(*Find(window, "Command41")) <= window.height());
    QCOMPARE(window.width(), 616);
    QCOMPARE(snapshot(), before);

    ClickOption(ButtonOf(window, "Option1"));
    QTRY_COMPARE(OuterHeight(window), 253);
    QCOMPARE(window.width(), 616);
    QCOMPARE(snapshot(), before);
    QVERIFY(serial.calls.empty());
}

void WindowLayoutTest::viewSwitchAfterHandResizeKeepsTheWidth() {
    RecordingRscom serial;
    MainWindow window(serial);
    QVERIFY(portwerk::testing::ShowWindow(window));
    QTRY_COMPARE(OuterHeight(window), 253);

    window.resize(700, 300); // as the user drags the border
    QTRY_COMPARE(window.height(), 300);
    QTest::qWait(50);
    QCOMPARE(window.height(), 300); // a hand resize is not undone

    ClickOption(ButtonOf(window, "Option2"));
    QTRY_COMPARE(OuterHeight(window), 427);
    QCOMPARE(window.width(), 700);
    // Picking the selected view again restores its height after a hand resize.
    window.resize(700, 300);
    QTRY_COMPARE(window.height(), 300);
    ClickOption(ButtonOf(window, "Option2"));
    QTRY_COMPARE(OuterHeight(window), 427);
}

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
