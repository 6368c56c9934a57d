// The serial connection from the window: the COM scroll bar and field, OPEN with its line
// set-up and its message box, CLOSE, and closing the port when the window closes.

#include "tests/support/recording_rscom.h"
#include "tests/support/window_driver.h"
#include "ui/main_window.h"
#include "ui/message_box_width.h"

#include <QLabel>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QtTest>

using namespace portwerk;
using portwerk::testing::ButtonOf;
using portwerk::testing::Call;
using portwerk::testing::Click;
using portwerk::testing::FieldOf;
using portwerk::testing::Find;
using portwerk::testing::MessageBoxAnswer;
using portwerk::testing::RecordingRscom;

namespace {

// Drives the main window's serial controls through simulated clicks and keys and checks what
// reaches the serial library. Each test builds its own Window, which pairs a call recorder with a
// shown main window, so no state passes between tests. A click on OPEN or CLOSE goes through the
// window to the recorder, whose call list is then compared with an expected sequence built by the
// helpers. The label, the COM field and the connection state are checked beside it. Failure is
// simulated by setting the recorder's open result to 0 before the click.
struct Window {
    // Must stay declared ahead of the window, which is built on a reference to it: members are
    // constructed in this order and destroyed in reverse, so the recorder outlives the window.
    RecordingRscom serial;
    MainWindow window{serial};
    Window() {
        if (!portwerk::testing::ShowWindow(window))
            qFatal("window not shown");
        // Start-up itself records a CLOSECOM. Dropping it here lets the tests compare the whole
        // call list with just what their own actions caused.
        serial.Clear();
    }
    QString Status() const { return portwerk::testing::StatusText(window); }
    QScrollBar *Scroll() const { return Find<QScrollBar>(window, "HScroll1"); }
};

// The five calls that one press of OPEN leaves, in order. The tests expect the same list whether
// the open succeeds or fails; only the settings string changes with the port.
std::vector<Call> OpenAndSetUp(const char *settings) {
    return {{"OPENCOM", 0, settings}, {"TIMEOUTS", 300}, {"TIMEINIT"}, {"DTR", 1}, {"RTS", 1}};
}

std::vector<Call> Concat(std::vector<Call> a, const std::vector<Call> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the centre of one part of the scroll bar in the bar's own coordinates, ready for a mouse
// click. The option is filled by hand because QScrollBar's own initStyleOption is protected. It
// reads the current value, and the track parts move with the slider, so ask again after each step.
QPoint PartOf(QScrollBar *scroll, QStyle::SubControl part) {
    QStyleOptionSlider option;
    option.initFrom(scroll);
    option.orientation = Qt::Horizontal;
    option.minimum = scroll->minimum();
    option.maximum = scroll->maximum();
    option.sliderPosition = scroll->value();
    option.sliderValue = scroll->value();
    option.singleStep = scroll->singleStep();
    option.pageStep = scroll->pageStep();
    option.subControls = QStyle::SC_All;
    return scroll->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, scroll).center();
}

} // namespace

class SerialConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void openRightAfterStartUsesCom1();
    void scrollBarChoosesThePort();
    void failedOpenShowsTheMessageAndStillSetsUpTheLine();
    void failedOpenAfterSuccessKeepsTheLabel();
    void twoOpensDoNotClose();
    void closeWithoutAnOpenPort();
    void comFieldNormalisesButDoesNotChooseThePort();
    void closingTheWindowClosesThePortOnce_data();
    void closingTheWindowClosesThePortOnce();
};

void SerialConnectionTest::openRightAfterStartUsesCom1() {
    Window w;
    QCOMPARE(FieldOf(w.window, "Text1")->text(), QString("1"));
    Click(ButtonOf(w.window, "Command10"));
    QCOMPARE(w.serial.calls, OpenAndSetUp("COM1:9600,N,8,1"));
    QCOMPARE(w.Status(), QString("   geöffnet"));
    QCOMPARE(w.window.Connection().OpenResult, 1);
}

void SerialConnectionTest::scrollBarChoosesThePort() {
    Window w;
    QScrollBar *scroll = w.Scroll();
    // The arrows and the track step by one.
    QTest::mouseClick(scroll, Qt::LeftButton, {}, PartOf(scroll, QStyle::SC_ScrollBarAddLine));
    QCOMPARE(scroll->value(), 2);
    // The leading blank appears once the scroll bar has rewritten the field; the start text "1"
    // has none.
    QCOMPARE(FieldOf(w.window, "Text1")->text(), QString(" 2"));
    QTest::mouseClick(scroll, Qt::LeftButton, {}, PartOf(scroll, QStyle::SC_ScrollBarAddPage));
    QCOMPARE(scroll->value(), 3);
    QCOMPARE(FieldOf(w.window, "Text1")->text(), QString(" 3"));
    QCOMPARE(w.window.Connection().ComNumber, 3);
    QTest::mouseClick(scroll, Qt::LeftButton, {}, PartOf(scroll, QStyle::SC_ScrollBarSubLine));
    QCOMPARE(scroll->value(), 2);

    scroll->setFocus();
    // End jumps from 2 straight to the maximum, 12.
    QTest::keyClick(scroll, Qt::Key_End);
    QCOMPARE(scroll->value(), 12);
    QCOMPARE(FieldOf(w.window, "Text1")->text(), QString(" 12"));
    QTest::keyClick(scroll, Qt::Key_Right); // held at the maximum
    QCOMPARE(scroll->value(), 12);
    Click(ButtonOf(w.window, "Command10"));
    QCOMPARE(w.serial.calls, OpenAndSetUp("COM12:9600,N,8,1"));
    QCOMPARE(w.window.Connection().ComNumber, 12);
}

void SerialConnectionTest::failedOpenShowsTheMessageAndStillSetsUpTheLine() {
    Window w;
    w.Scroll()->setFocus();
    // Four steps from the start value 1 give port 5.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(w.Scroll(), Qt::Key_Right);
    QCOMPARE(w.window.Connection().ComNumber, 5);
    w.serial.openResult = 0;

    // As on a desktop whose theme gives standard buttons icons.
    struct IconButtons : QProxyStyle {
        int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                      QStyleHintReturn *data) const override {
            return hint == SH_DialogButtonBox_ButtonsHaveIcons
                       ? 1
                       : QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    // Kept as a name, not a pointer, because QApplication deletes the former application style
    // when a new one is set.
    const QString appStyle = QApplication::style()->name();
    QApplication::setStyle(new IconButtons);
    // A failing QCOMPARE returns from the test at once; the guard still puts the style back for
    // the tests that follow.
    const auto restore = qScopeGuard([&] { QApplication::setStyle(appStyle); });

    MessageBoxAnswer answer;
    std::vector<Call> callsWhileShown;
    // Copies the call list while the box is up, to tell calls made before it from those made after
    // it.
    answer.whileShown = [&] { callsWhileShown = w.serial.calls; };
    // Has to come before the click, since the modal box opens while the click is still being
    // handled.
    answer.Arm();
    Click(ButtonOf(w.window, "Command10"));

    QVERIFY(answer.seen);
    QCOMPARE(answer.text, QString("COM5 nicht verfügbar"));
    QCOMPARE(answer.title, QString("PORTWERK"));
    QCOMPARE(answer.icon, QMessageBox::NoIcon);
    QCOMPARE(answer.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!answer.okHasIcon);
    // Wide enough for a title bar to show "PORTWERK" whole, though the text is short.
    QVERIFY2(answer.width >= TitleBarWidth("PORTWERK"), qPrintable(QString::number(answer.width)));
    QVERIFY(answer.modal);
    // The set-up follows only once the box is closed.
    QCOMPARE(callsWhileShown, (std::vector<Call>{{"OPENCOM", 0, "COM5:9600,N,8,1"}}));
    QCOMPARE(w.serial.calls, OpenAndSetUp("COM5:9600,N,8,1"));
    QCOMPARE(w.Status(), QString("geschlossen"));
    QCOMPARE(w.window.Connection().OpenResult, 0);
}

void SerialConnectionTest::failedOpenAfterSuccessKeepsTheLabel() {
    Window w;
    Click(ButtonOf(w.window, "Command10"));
    QCOMPARE(w.Status(), QString("   geöffnet"));
    w.serial.openResult = 0;
    MessageBoxAnswer answer;
    answer.Arm();
    Click(ButtonOf(w.window, "Command10"));
    QVERIFY(answer.seen);
    QCOMPARE(answer.text, QString("COM1 nicht verfügbar"));
    // A failed open leaves the label as it was, so it still shows the earlier success.
    QCOMPARE(w.Status(), QString("   geöffnet"));
}

void SerialConnectionTest::twoOpensDoNotClose() {
    Window w;
    Click(ButtonOf(w.window, "Command10"));
    Click(ButtonOf(w.window, "Command10"));
    QCOMPARE(w.serial.calls, Concat(OpenAndSetUp("COM1:9600,N,8,1"), OpenAndSetUp("COM1:9600,N,8,1")));
}

void SerialConnectionTest::closeWithoutAnOpenPort() {
    Window w;
    Click(ButtonOf(w.window, "Command11"));
    // CLOSE reaches the library even though no port was opened.
    QCOMPARE(w.serial.calls, (std::vector<Call>{{"CLOSECOM"}}));
    QCOMPARE(w.Status(), QString("geschlossen"));

    Click(ButtonOf(w.window, "Command10"));
    // Drops the five calls of OPEN so that the next comparison sees CLOSE alone.
    w.serial.Clear();
    Click(ButtonOf(w.window, "Command11"));
    QCOMPARE(w.serial.calls, (std::vector<Call>{{"CLOSECOM"}}));
    QCOMPARE(w.Status(), QString("geschlossen"));
}

void SerialConnectionTest::comFieldNormalisesButDoesNotChooseThePort() {
    Window w;
    w.Scroll()->setFocus();
    QTest::keyClick(w.Scroll(), Qt::Key_Right);
    QTest::keyClick(w.Scroll(), Qt::Key_Right);
    portwerk::testing::Retype(FieldOf(w.window, "Text1"), "300");
    // 300 is held to 255 and rewritten with a leading blank.
    QCOMPARE(FieldOf(w.window, "Text1")->text(), QString(" 255"));
    // Text that is not a number becomes 0, and text set from code is normalised just as typed text
    // is.
    FieldOf(w.window, "Text1")->setText("COM7");
    QCOMPARE(FieldOf(w.window, "Text1")->text(), QString(" 0"));
    // Still the scroll bar's value, 1 plus two steps, whatever the field shows.
    QCOMPARE(w.window.Connection().ComNumber, 3);
    QCOMPARE(w.Scroll()->value(), 3);
    Click(ButtonOf(w.window, "Command10"));
    QCOMPARE(w.serial.calls, OpenAndSetUp("COM3:9600,N,8,1"));
}

void SerialConnectionTest::closingTheWindowClosesThePortOnce_data() {
    QTest::addColumn<bool>("opened");
    // clang-format off
    QTest::newRow("never opened") << false;
    QTest::newRow("opened") << true;
    // clang-format on
}

void SerialConnectionTest::closingTheWindowClosesThePortOnce() {
    QFETCH(bool, opened);
    Window w;
    if (opened)
        Click(ButtonOf(w.window, "Command10"));
    // Leaves only what closing the window causes, so both rows expect the same single call.
    w.serial.Clear();
    QVERIFY(w.window.close());
    QVERIFY(!w.window.isVisible());
    QCOMPARE(w.serial.calls, (std::vector<Call>{{"CLOSECOM"}}));
}

QTEST_MAIN(SerialConnectionTest)
#include "serial_connection_test.moc"
