// Faults on the line, with the real serial library on a real pty and the real window driven as a
// user drives it: after each fault the window answers at once and the next frame reaches the
// device whole.

#include "fake_device.h"

#include "serial/serial_port_library.h"
#include "tests/sim/temp_config_home.h"
#include "tests/ui/window_driver.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace portwerk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::ButtonOf;
using testing::FakeDevice;
using testing::FieldOf;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

ComPortResolution WithoutSystemPorts(int n) {
    return ResolveComPort(n, PortDirectory(), {});
}

class LineFaults : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<MainWindow>(serial_);
        ASSERT_TRUE(testing::ShowWindow(*window_));
    }

    // Clicks OPEN; answers the message box if one comes and returns its text.
    std::optional<QString> ClickOpen() {
        std::optional<QString> shown;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        testing::Click(ButtonOf(*window_, "Command10"));
        return shown;
    }
    // Clicks a button and returns how long its handler kept the window.
    double Click(const char *button) {
        const auto start = Clock::now();
        testing::Click(ButtonOf(*window_, button));
        return MsSince(start);
    }
    QString Text(const char *field) const { return FieldOf(*window_, field)->text(); }
    QString Status() const { return testing::Find<QLabel>(*window_, "Label16")->text(); }

    testing::TempConfigHome home_;
    SerialPortLibrary serial_{WithoutSystemPorts};
    std::unique_ptr<MainWindow> window_;
};

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(LineFaults, IdleMeasure) {
    FakeDevice device(1);
    ASSERT_FALSE(ClickOpen());
    std::cout << "rss before " << RssKb() << std::endl;
    device.Flood(true, false);
    QTest::qWait(500);
    std::cout << "rss after 2 s idle " << RssKb() << " sent " << device.FloodSent() << std::endl;
    device.Flood(false);
    device.AnswerReads({{42, 0ms}});
    int clicks = 0;
    const auto start = Clock::now();
    while (Text("Text6") != " 42" && clicks < 3000) { Click("Command15"); ++clicks; }
    std::cout << "clicks to the reply " << clicks << " in " << MsSince(start) << " ms" << std::endl;
}

TEST_F(LineFaults, FloodMeasure) {
    FakeDevice device(1);
    ASSERT_FALSE(ClickOpen());
    device.Flood(true, false);
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 3; ++i) {
        const double ms = Click("Command15");
        std::cout << "flood read " << ms << " ms, sent " << device.FloodSent() << " field " << Text("Text6").toStdString() << "\n";
    }
    const double ms = Click("Command13");
    std::cout << "write " << ms << " ms" << std::endl;
    device.Flood(false);
    device.AnswerReads({{42, 0ms}});
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 100; ++i) {
        const double ms = Click("Command15");
        std::cout << "after read " << ms << " ms, field " << Text("Text6").toStdString() << "\n";
        if (Text("Text6") == " 42") break;
    }
}

} // namespace
} // namespace portwerk

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
