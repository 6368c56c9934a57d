// The whole tool on the real serial library: the simulated board on a pseudo-terminal,
// registered as COM1 in a temporary port folder, with loopback wiring (Port A to Port B).

#include "serial/serial_port_library.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/window_driver.h"
#include "ui/main_window.h"

#include <QLabel>
#include <QProcess>
#include <QtTest>

using namespace portwerk;
using portwerk::testing::ButtonOf;
using portwerk::testing::Click;
using portwerk::testing::ClickOption;
using portwerk::testing::FieldOf;

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loopbackBringsPortAToPortB();
    void cleanupTestCase();

private:
    testing::TempConfigHome home_; // the port folder of this test only: library and board look there
    QProcess board_;
};

void EndToEndTest::initTestCase() {
    board_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board_.setStandardOutputFile(QProcess::nullDevice());
    board_.start(PORTWERK_BOARD_PROGRAM, {"--com", "1", "--wiring", "loopback"});
    QVERIFY2(board_.waitForStarted(5000), qPrintable(board_.errorString()));
    // Without its COM1 entry, COM1 would be the machine's first serial port: never open that.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(home_.Entry(1)), 5000);
}

void EndToEndTest::loopbackBringsPortAToPortB() {
    SerialPortLibrary serial(testing::WithoutSystemPorts);
    MainWindow window(serial);
    QVERIFY(portwerk::testing::ShowWindow(window));

    Click(ButtonOf(window, "Command10"));
    QCOMPARE(portwerk::testing::StatusText(window), QString("   geöffnet"));
    QVERIFY(serial.IsOpen());

    ClickOption(ButtonOf(window, "Option6")); // chip 1 Port A out
    Click(ButtonOf(window, "Check1"));        // bit 0
    Click(ButtonOf(window, "Check8"));        // bit 7
    QCOMPARE(FieldOf(window, "Text5")->text(), QString(" 129"));
    Click(ButtonOf(window, "Command13")); // "Write  Contr.-Reg."
    QCOMPARE(FieldOf(window, "Text4")->text(), QString(" 139"));
    Click(ButtonOf(window, "Command14"));              // "Write Port A"
    QVERIFY(ButtonOf(window, "Option7")->isChecked()); // Port B is In
    Click(ButtonOf(window, "Command17"));              // "Read Port B"
    QCOMPARE(FieldOf(window, "Text8")->text(), QString(" 129"));

    QVERIFY(window.close());
    QVERIFY(!serial.IsOpen());
}

void EndToEndTest::cleanupTestCase() {
    if (board_.state() != QProcess::NotRunning) {
        board_.terminate();
        if (!board_.waitForFinished(5000)) {
            board_.kill();
            board_.waitForFinished(5000);
        }
    }
}

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
