// The port group panels driven through their widgets: direction switches and what they
// show, bit toggles, the normalisation of number fields, and the eighteen chip buttons with
// the frames they send.

#include "tests/support/recording_rscom.h"
#include "tests/support/window_driver.h"
#include "ui/main_window.h"

#include <QSignalSpy>
#include <QtTest>

using namespace portwerk;
using portwerk::testing::ButtonOf;
using portwerk::testing::Click;
using portwerk::testing::ClickOption;
using portwerk::testing::FieldOf;
using portwerk::testing::Find;
using portwerk::testing::RecordingRscom;

namespace {

struct Window {
    RecordingRscom serial;
    MainWindow window{serial};
};

// "Check1-8" -> Check1 .. Check8
QStringList Expand(const QString &ranges) {
    QStringList names;
    for (const QString &part : ranges.split(' ', Qt::SkipEmptyParts)) {
        const auto range = QRegularExpression(R"(^(\D+)(\d+)-(\d+)$)").match(part);
        if (!range.hasMatch()) {
            names << part;
            continue;
        }
        for (int i = range.captured(2).toInt(); i <= range.captured(3).toInt(); ++i)
            names << range.captured(1) + QString::number(i);
    }
    return names;
}

GroupValue ValueOf(const MainWindow &window, int chip, PortGroup group) {
    return window.Ports().groupValue[chip - 1][GroupSlot(group)];
}

// Which controls are shown, over every control of the panels.
QMap<QString, bool> Shown(const QWidget &window) {
    QMap<QString, bool> shown;
    for (const QString &name : Expand("Check1-48 Text4-12 Text24-32 Command13-21 Command34-41 Command1"))
        shown[name] = Find(window, name)->isVisible();
    return shown;
}

} // namespace

class PortPanelsTest : public QObject {
    Q_OBJECT

private slots:
    void directionSwitchShowsOneSide_data();
    void directionSwitchShowsOneSide();
    void toggleSumsTheBitsThatAreDown_data();
    void toggleSumsTheBitsThatAreDown();
    void releasingAToggleAndTypingOverToggles();
    void numberFieldsNormalise_data();
    void numberFieldsNormalise();
    void typingNormalisesOnEveryKey();
    void chipsKeepTheirOwnValues();
    void chip2ChangedByKeyboardWhileCutOff();
    void panelButtonsSendTheirFrames_data();
    void panelButtonsSendTheirFrames();
    void writeAndReadFramesOnTheWire();
    void readResultsAreSharedByBothChips();
};

void PortPanelsTest::directionSwitchShowsOneSide_data() {
    QTest::addColumn<int>("chip");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("outputSide");
    QTest::addColumn<QString>("inputSide");
    // Chip, group, "In", "Out", output side (toggles, value field, write button), input side.
    // clang-format off
    QTest::newRow("chip 1 Port A") << 1 << 0 << "Option5" << "Option6" << "Check1-8 Text5 Command14" << "Text6 Command15";
    QTest::newRow("chip 1 Port B") << 1 << 1 << "Option7" << "Option8" << "Check9-16 Text7 Command16" << "Text8 Command17";
    QTest::newRow("chip 1 C0-3") << 1 << 2 << "Option9" << "Option10" << "Check17-20 Text9 Command18" << "Text10 Command19";
    QTest::newRow("chip 1 C4-7") << 1 << 3 << "Option11" << "Option12" << "Check21-24 Text11 Command20" << "Text12 Command21";
    QTest::newRow("chip 2 Port A") << 2 << 0 << "Option25" << "Option26" << "Check25-32 Text25 Command34" << "Text26 Command35";
    QTest::newRow("chip 2 Port B") << 2 << 1 << "Option27" << "Option28" << "Check33-40 Text27 Command36" << "Text28 Command37";
    QTest::newRow("chip 2 C0-3") << 2 << 2 << "Option29" << "Option30" << "Check41-44 Text29 Command38" << "Text30 Command39";
    QTest::newRow("chip 2 C4-7") << 2 << 3 << "Option31" << "Option32" << "Check45-48 Text31 Command40" << "Text32 Command41";
    // clang-format on
}

void PortPanelsTest::directionSwitchShowsOneSide() {
    QFETCH(int, chip);
    QFETCH(int, group);
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(QString, outputSide);
    QFETCH(QString, inputSide);
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    const auto portGroup = static_cast<PortGroup>(group);
    const auto flag = [&] { return DirectionFlag(w.window.Ports().config[chip - 1], portGroup); };
    const QStringList output = Expand(outputSide);
    const QStringList input = Expand(inputSide);
    auto expectShown = [&](QMap<QString, bool> expected, bool outShown) {
        for (const QString &name : output)
            expected[name] = outShown;
        for (const QString &name : input)
            expected[name] = !outShown;
        QCOMPARE(Shown(w.window), expected);
    };
    const QMap<QString, bool> atStart = Shown(w.window);
    w.serial.Clear();

    ClickOption(ButtonOf(w.window, out));
    QCOMPARE(flag(), 0);
    expectShown(atStart, true); // and no other group's controls changed
    // The chip learns of it only through "Write  Contr.-Reg.".
    QCOMPARE(FieldOf(w.window, "Text4")->text(), QString(" 155"));
    QCOMPARE(FieldOf(w.window, "Text24")->text(), QString(" 155"));
    QCOMPARE(w.window.Ports().controlWord, (std::array<ControlWord, 2>{155, 155}));
    QVERIFY(w.serial.calls.empty());

    // State set on the output side survives a trip to In and back.
    Click(ButtonOf(w.window, output.first()));
    const QString valueField = output[output.size() - 2];
    const QString shownValue = FieldOf(w.window, valueField)->text();
    FieldOf(w.window, input.first())->setText("typed"); // read fields keep what is typed
    ClickOption(ButtonOf(w.window, in));
    QCOMPARE(flag(), 1);
    expectShown(atStart, false);
    ClickOption(ButtonOf(w.window, in)); // the direction already selected changes nothing
    QCOMPARE(flag(), 1);
    expectShown(atStart, false);
    ClickOption(ButtonOf(w.window, out));
    QVERIFY(ButtonOf(w.window, output.first())->isChecked());
    QCOMPARE(FieldOf(w.window, valueField)->text(), shownValue);
    QCOMPARE(FieldOf(w.window, input.first())->text(), QString("typed"));
    QVERIFY(w.serial.calls.empty());
}

void PortPanelsTest::toggleSumsTheBitsThatAreDown_data() {
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("chip");
    QTest::addColumn<int>("group");
    // clang-format off
    QTest::newRow("Port A bits 0 and 7") << "Option6" << "Check1 Check8" << "Text5" << " 129" << 1 << 0;
    QTest::newRow("Port A all") << "Option6" << "Check1-8" << "Text5" << " 255" << 1 << 0;
    QTest::newRow("Port B all") << "Option8" << "Check9-16" << "Text7" << " 255" << 1 << 1;
    QTest::newRow("Port B bit 3") << "Option8" << "Check12" << "Text7" << " 8" << 1 << 1;
    QTest::newRow("C0-3 all") << "Option10" << "Check17-20" << "Text9" << " 15" << 1 << 2;
    QTest::newRow("C4-7 all") << "Option12" << "Check21-24" << "Text11" << " 240" << 1 << 3;
    QTest::newRow("C4-7 bit 4") << "Option12" << "Check21" << "Text11" << " 16" << 1 << 3;
    QTest::newRow("chip 2 Port A bits 0 and 7") << "Option26" << "Check25 Check32" << "Text25" << " 129" << 2 << 0;
    QTest::newRow("chip 2 Port B all") << "Option28" << "Check33-40" << "Text27" << " 255" << 2 << 1;
    QTest::newRow("chip 2 C0-3 bit 3") << "Option30" << "Check44" << "Text29" << " 8" << 2 << 2;
    QTest::newRow("chip 2 C4-7 all") << "Option32" << "Check45-48" << "Text31" << " 240" << 2 << 3;
    // clang-format on
}

void PortPanelsTest::toggleSumsTheBitsThatAreDown() {
    QFETCH(QString, out);
    QFETCH(QString, press);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QFETCH(int, chip);
    QFETCH(int, group);
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    ClickOption(ButtonOf(w.window, out));
    w.serial.Clear();
    for (const QString &toggle : Expand(press)) {
        Click(ButtonOf(w.window, toggle));
        QVERIFY(ButtonOf(w.window, toggle)->isChecked()); // stays pressed
    }
    QCOMPARE(FieldOf(w.window, field)->text(), shown);
    QCOMPARE(ValueOf(w.window, chip, static_cast<PortGroup>(group)), shown.toInt());
    QVERIFY(w.serial.calls.empty()); // nothing goes out before the write button
}

void PortPanelsTest::releasingAToggleAndTypingOverToggles() {
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    ClickOption(ButtonOf(w.window, "Option6"));
    Click(ButtonOf(w.window, "Check1"));
    Click(ButtonOf(w.window, "Check8"));
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 129"));
    Click(ButtonOf(w.window, "Check1")); // released
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 128"));
    QCOMPARE(w.window.Weights(ChipIndex::One, PortGroup::A)[0], 0);
    QCOMPARE(w.window.Weights(ChipIndex::One, PortGroup::A)[7], 128);
    Click(ButtonOf(w.window, "Check1"));

    // Typing replaces the value but moves no toggle; the next toggle click sums the toggles.
    portwerk::testing::Retype(FieldOf(w.window, "Text5"), "5");
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 5"));
    QCOMPARE(ValueOf(w.window, 1, PortGroup::A), 5);
    QVERIFY(ButtonOf(w.window, "Check1")->isChecked() && ButtonOf(w.window, "Check8")->isChecked());
    Click(ButtonOf(w.window, "Check2"));
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 131"));
    QCOMPARE(ValueOf(w.window, 1, PortGroup::A), 131);

    // Toggled by keyboard too.
    ButtonOf(w.window, "Check3")->setFocus();
    QTest::keyClick(ButtonOf(w.window, "Check3"), Qt::Key_Space);
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 135"));
}

void PortPanelsTest::numberFieldsNormalise_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("value");   // GroupValue of the field's group; -1: none
    QTest::addColumn<int>("changes"); // change events the write raised, the nested ones included

    // Value fields of Port A, Port B, C4-7: 0..255.
    // clang-format off
    QTest::newRow("A 300") << "Text5" << "300" << " 255" << 255 << 2;
    QTest::newRow("A 20") << "Text5" << "20" << " 20" << 20 << 2;
    QTest::newRow("A normal form stays") << "Text5" << " 129" << " 129" << 129 << 1;
    QTest::newRow("B empty") << "Text7" << "" << " 0" << 0 << 2;
    QTest::newRow("B abc") << "Text7" << "abc" << " 0" << 0 << 2;
    QTest::newRow("B 12abc") << "Text7" << "12abc" << " 12" << 12 << 2;
    QTest::newRow("B 2.4") << "Text7" << "2.4" << " 2" << 2 << 2;
    QTest::newRow("B 2.6") << "Text7" << "2.6" << " 3" << 3 << 2;
    QTest::newRow("B 2.5 to even") << "Text7" << "2.5" << " 2" << 2 << 2;
    QTest::newRow("B 1,5") << "Text7" << "1,5" << " 1" << 1 << 2;
    QTest::newRow("B far beyond") << "Text7" << "1e300" << " 255" << 255 << 2;
    QTest::newRow("B negative held at 0") << "Text7" << "-3" << " 0" << 0 << 2;
    QTest::newRow("C4-7 5, no step of 16") << "Text11" << "5" << " 5" << 5 << 2;
    QTest::newRow("C4-7 300") << "Text11" << "300" << " 255" << 255 << 2;
    // C0-3 fields: 0..15.
    QTest::newRow("C0-3 20") << "Text9" << "20" << " 15" << 15 << 2;
    QTest::newRow("C0-3 300") << "Text9" << "300" << " 15" << 15 << 2;
    QTest::newRow("C0-3 9") << "Text9" << "9" << " 9" << 9 << 2;
    QTest::newRow("chip 2 C0-3 20") << "Text29" << "20" << " 15" << 15 << 2;
    QTest::newRow("chip 2 A 300") << "Text25" << "300" << " 255" << 255 << 2;
    // Chip 1's control-word field: capped above only, not rounded.
    QTest::newRow("Text4 300") << "Text4" << "300" << " 255" << -1 << 2;
    QTest::newRow("Text4 -3") << "Text4" << "-3" << "-3" << -1 << 1;
    QTest::newRow("Text4 2.5") << "Text4" << "2.5" << " 2.5" << -1 << 2;
    QTest::newRow("Text4 abc") << "Text4" << "abc" << " 0" << -1 << 2;
    // Chip 2's control-word field keeps what is typed.
    QTest::newRow("Text24 300") << "Text24" << "300" << "300" << -1 << 1;
    QTest::newRow("Text24 -3") << "Text24" << "-3" << "-3" << -1 << 1;
    QTest::newRow("Text24 abc") << "Text24" << "abc" << "abc" << -1 << 1;
    // The COM field: capped above only; the COM number does not follow it.
    QTest::newRow("Text1 300") << "Text1" << "300" << " 255" << -1 << 2;
    QTest::newRow("Text1 abc") << "Text1" << "abc" << " 0" << -1 << 2;
    // Read fields keep what is typed.
    QTest::newRow("read field") << "Text6" << "300" << "300" << -1 << 1;
    // clang-format on
}

void PortPanelsTest::numberFieldsNormalise() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, value);
    QFETCH(int, changes);
    Window w;
    QLineEdit *edit = FieldOf(w.window, field);
    edit->setText("7"); // something other than the test's text, so that the write is a change
    QSignalSpy spy(edit, &QLineEdit::textChanged);

    edit->setText(text);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(spy.count(), changes);
    if (value >= 0) {
        const PortPanel &panel = *std::ranges::find(
            kPortPanels, field.toStdString(), [](const PortPanel &p) { return std::string(p.valueField); });
        QCOMPARE(ValueOf(w.window, static_cast<int>(panel.chip), panel.group), value);
    }
    QCOMPARE(w.window.Connection().ComNumber, 1);
    QCOMPARE(w.serial.calls.size(), 1u); // only start-up's CLOSECOM
}

void PortPanelsTest::typingNormalisesOnEveryKey() {
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    ClickOption(ButtonOf(w.window, "Option6"));
    ClickOption(ButtonOf(w.window, "Option10"));
    portwerk::testing::Retype(FieldOf(w.window, "Text5"), "300");
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 255"));
    portwerk::testing::Retype(FieldOf(w.window, "Text9"), "20");
    QCOMPARE(FieldOf(w.window, "Text9")->text(), QString(" 15"));
    portwerk::testing::Retype(FieldOf(w.window, "Text5"), "");
    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 0"));
    portwerk::testing::Retype(FieldOf(w.window, "Text4"), "300");
    QCOMPARE(FieldOf(w.window, "Text4")->text(), QString(" 255"));
}

void PortPanelsTest::chipsKeepTheirOwnValues() {
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    ClickOption(ButtonOf(w.window, "Option6"));
    Click(ButtonOf(w.window, "Check1"));
    FieldOf(w.window, "Text25")->setText("200");
    FieldOf(w.window, "Text29")->setText("9");
    Click(ButtonOf(w.window, "Option2")); // show chip 2 to click its toggles
    ClickOption(ButtonOf(w.window, "Option26"));
    Click(ButtonOf(w.window, "Check26"));

    QCOMPARE(FieldOf(w.window, "Text5")->text(), QString(" 1"));
    QCOMPARE(ValueOf(w.window, 1, PortGroup::A), 1);
    QCOMPARE(FieldOf(w.window, "Text9")->text(), QString("0"));
    QCOMPARE(ValueOf(w.window, 1, PortGroup::C0_3), 0);
    QCOMPARE(FieldOf(w.window, "Text25")->text(), QString(" 2"));
    QCOMPARE(ValueOf(w.window, 2, PortGroup::A), 2);
    QCOMPARE(ValueOf(w.window, 2, PortGroup::C0_3), 9);
    QCOMPARE(w.window.Weights(ChipIndex::One, PortGroup::A)[1], 0);
    QCOMPARE(w.window.Weights(ChipIndex::Two, PortGroup::A)[1], 2);
}

void PortPanelsTest::chip2ChangedByKeyboardWhileCutOff() {
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    QVERIFY(ButtonOf(w.window, "Option1")->isChecked()); // chip 2's panel is out of sight
    ButtonOf(w.window, "Option25")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right); // Port A to "Out"
    QVERIFY(ButtonOf(w.window, "Option26")->isChecked());
    QCOMPARE(DirectionFlag(w.window.Ports().config[1], PortGroup::A), 0);
    ButtonOf(w.window, "Check32")->setFocus();
    QTest::keyClick(ButtonOf(w.window, "Check32"), Qt::Key_Space); // bit 7
    portwerk::testing::Retype(FieldOf(w.window, "Text27"), "77");  // Port B's value, while hidden
    QCOMPARE(FieldOf(w.window, "Text25")->text(), QString(" 128"));

    const QMap<QString, bool> shown = Shown(w.window);
    ClickOption(ButtonOf(w.window, "Option2"));
    QCOMPARE(Shown(w.window), shown);
    QVERIFY(ButtonOf(w.window, "Check32")->isChecked());
    QCOMPARE(FieldOf(w.window, "Text25")->text(), QString(" 128"));
    QCOMPARE(FieldOf(w.window, "Text27")->text(), QString(" 77"));
    QCOMPARE(ValueOf(w.window, 2, PortGroup::B), 77);
}

void PortPanelsTest::panelButtonsSendTheirFrames_data() {
    QTest::addColumn<QString>("outs");   // option buttons clicked first
    QTest::addColumn<QString>("fields"); // field=text;field=text written before the click
    QTest::addColumn<QList<int>>("replies");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QString>("shownIn");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored"); // "chip group value" of a GroupValue the write sets

    using L = QList<int>;
    // clang-format off
    QTest::newRow("Command13 after Port A Out") << "Option6" << "" << L{} << "Command13" << L{1, 3, 139} << "Text4" << " 139" << "";
    QTest::newRow("Command13 ignores typed word") << "" << "Text4=77" << L{} << "Command13" << L{1, 3, 155} << "Text4" << " 155" << "";
    QTest::newRow("Command1 after Port A Out") << "Option26" << "" << L{} << "Command1" << L{1, 7, 139} << "Text24" << " 139" << "";
    QTest::newRow("Command1 all Out") << "Option26 Option28 Option30 Option32" << "" << L{}
                                      << "Command1" << L{1, 7, 128} << "Text24" << " 128" << "";
    QTest::newRow("Command14") << "Option6" << "Text5= 129" << L{} << "Command14" << L{1, 0, 129} << "" << "" << "1 0 129";
    QTest::newRow("Command16") << "Option8" << "Text7=200" << L{} << "Command16" << L{1, 1, 200} << "" << "" << "1 1 200";
    QTest::newRow("Command18") << "Option10" << "Text9= 5;Text11= 48" << L{} << "Command18" << L{1, 2, 53} << "" << "" << "1 2 5";
    QTest::newRow("Command20") << "Option12" << "Text9= 5;Text11= 48" << L{} << "Command20" << L{1, 2, 53} << "" << "" << "1 3 48";
    QTest::newRow("Command34") << "Option26" << "Text25=7" << L{} << "Command34" << L{1, 4, 7} << "" << "" << "2 0 7";
    QTest::newRow("Command36 17.5") << "Option28" << "Text27=17.5" << L{} << "Command36" << L{1, 5, 18} << "" << "" << "2 1 18";
    QTest::newRow("Command36 16.5") << "Option28" << "Text27=16.5" << L{} << "Command36" << L{1, 5, 16} << "" << "" << "2 1 16";
    QTest::newRow("Command38") << "Option30" << "Text29= 15;Text31= 240" << L{} << "Command38" << L{1, 6, 255} << "" << "" << "2 2 15";
    QTest::newRow("Command40") << "Option32" << "Text29=1;Text31=16" << L{} << "Command40" << L{1, 6, 17} << "" << "" << "2 3 16";
    QTest::newRow("Command15 reply 23") << "" << "" << L{23} << "Command15" << L{2, 0} << "Text6" << " 23" << "";
    QTest::newRow("Command17 first read, no reply") << "" << "" << L{} << "Command17" << L{2, 1} << "Text8" << " 0" << "";
    QTest::newRow("Command17 two bytes") << "" << "" << L{12, 34} << "Command17" << L{2, 1} << "Text8" << " 34" << "";
    QTest::newRow("Command19 reply 167") << "" << "" << L{167} << "Command19" << L{2, 2} << "Text10" << " 7" << "";
    QTest::newRow("Command21 reply 167") << "" << "" << L{167} << "Command21" << L{2, 2} << "Text12" << " 10" << "";
    QTest::newRow("Command35 reply 5") << "" << "" << L{5} << "Command35" << L{2, 4} << "Text26" << " 5" << "";
    QTest::newRow("Command37 reply 6") << "" << "" << L{6} << "Command37" << L{2, 5} << "Text28" << " 6" << "";
    QTest::newRow("Command39 reply 167") << "" << "" << L{167} << "Command39" << L{2, 6} << "Text30" << " 7" << "";
    QTest::newRow("Command41 reply 167") << "" << "" << L{167} << "Command41" << L{2, 6} << "Text32" << " 10" << "";
    // clang-format on
}

void PortPanelsTest::panelButtonsSendTheirFrames() {
    QFETCH(QString, outs);
    QFETCH(QString, fields);
    QFETCH(QList<int>, replies);
    QFETCH(QString, button);
    QFETCH(QList<int>, sent);
    QFETCH(QString, shownIn);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    Click(ButtonOf(w.window, "Option2")); // chip 2's buttons in view
    for (const QString &out : Expand(outs))
        ClickOption(ButtonOf(w.window, out));
    for (const QString &assignment : fields.split(';', Qt::SkipEmptyParts)) {
        const qsizetype equals = assignment.indexOf('=');
        FieldOf(w.window, assignment.left(equals))->setText(assignment.mid(equals + 1));
    }
    for (int reply : replies)
        w.serial.readScript.push_back(static_cast<std::int16_t>(reply));
    QMap<QString, QString> textsBefore;
    for (const QString &name : Expand("Text4-12 Text24-32"))
        textsBefore[name] = FieldOf(w.window, name)->text();
    w.serial.Clear();

    Click(ButtonOf(w.window, button));
    const std::vector<int> bytes = w.serial.SentBytes();
    QCOMPARE(QList<int>(bytes.begin(), bytes.end()), sent);
    // Only the button's own field changes.
    QMap<QString, QString> expectedTexts = textsBefore;
    if (!shownIn.isEmpty())
        expectedTexts[shownIn] = shown;
    QMap<QString, QString> textsAfter;
    for (const QString &name : Expand("Text4-12 Text24-32"))
        textsAfter[name] = FieldOf(w.window, name)->text();
    QCOMPARE(textsAfter, expectedTexts);
    if (!stored.isEmpty()) {
        const QStringList parts = stored.split(' ');
        QCOMPARE(ValueOf(w.window, parts[0].toInt(), static_cast<PortGroup>(parts[1].toInt())),
                 parts[2].toInt());
    }
}

void PortPanelsTest::writeAndReadFramesOnTheWire() {
    using portwerk::testing::Call;
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    ClickOption(ButtonOf(w.window, "Option6"));
    w.serial.Clear();
    Click(ButtonOf(w.window, "Command13"));
    const std::vector<Call> write = {
        {"SENDBYTE", 1}, {"DELAY", 10}, {"SENDBYTE", 3}, {"DELAY", 10}, {"SENDBYTE", 139}};
    QCOMPARE(w.serial.calls, write);

    w.serial.Clear();
    w.serial.readScript = {23};
    Click(ButtonOf(w.window, "Command17"));
    const std::vector<Call> read = {
        {"SENDBYTE", 2}, {"DELAY", 10}, {"SENDBYTE", 1}, {"READBYTE"}, {"READBYTE"}};
    QCOMPARE(w.serial.calls, read);
}

void PortPanelsTest::readResultsAreSharedByBothChips() {
    Window w;
    QVERIFY(portwerk::testing::ShowWindow(w.window));
    Click(ButtonOf(w.window, "Option2"));
    w.serial.readScript = {23};
    Click(ButtonOf(w.window, "Command15"));
    QCOMPARE(FieldOf(w.window, "Text6")->text(), QString(" 23"));
    Click(ButtonOf(w.window, "Command35")); // no reply
    QCOMPARE(FieldOf(w.window, "Text26")->text(), QString(" 23"));
    w.serial.readScript = {167};
    Click(ButtonOf(w.window, "Command41"));
    Click(ButtonOf(w.window, "Command21")); // no reply: chip 2's C4-7 result stands
    QCOMPARE(FieldOf(w.window, "Text12")->text(), QString(" 10"));
}

QTEST_MAIN(PortPanelsTest)
#include "port_panels_test.moc"
