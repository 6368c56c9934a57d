#pragma once
// What the fault tests do with the window beyond the common driver: OPEN with its message box
// answered, and waiting out a lock that another test process is still removing.

#include "serial/serial_port_library.h"
#include "tests/support/temp_config_home.h"
#include "tests/ui/window_driver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace portwerk::testing {

// Clicks OPEN; answers the message box if one comes and returns its text.
inline std::optional<QString> ClickOpen(const QWidget &window) {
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
    Click(ButtonOf(window, "Command10"));
    return shown;
}

// A new pty takes the lowest free number at once, so another test process may still be removing
// its lock file for the same /dev/pts/N: waits until COMn opens (at most a second).
inline void AwaitPortFree(int comNumber) {
    SerialPortLibrary probe(testing::WithoutSystemPorts);
    const std::string settings = "COM" + std::to_string(comNumber) + ":9600,N,8,1";
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (probe.OPENCOM(settings.c_str()) != 0 || probe.LastMessage().find("locking") == std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace portwerk::testing
