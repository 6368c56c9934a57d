// The window as its own program, set up as the portwerk program sets it up (stop signals watched
// before Qt starts), on COM names from the port folder only. It clicks OPEN for the COM number it
// is given, says "clicked" on stdout, and runs until its window closes; then it says "ended".
//
//   fault_window_process N

#include "app/close_on_stop_signals.h"
#include "app/idle_line_watch.h"
#include "serial/serial_port_library.h"
#include "stop_signals/stop_signals.h"
#include "tests/support/temp_config_home.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s N\n", argv[0]);
        return 2;
    }
    std::string error;
    const int stopFd = portwerk::OpenStopSignalFd(&error);
    if (stopFd < 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    portwerk::SerialPortLibrary serial(portwerk::testing::WithoutSystemPorts);
    portwerk::IdleLineWatch idleWatch(serial);
    portwerk::MainWindow window(serial);
    portwerk::CloseOnStopSignals(window, stopFd);
    window.show();
    const int com = std::atoi(argv[1]);
    QTimer::singleShot(0, &window, [&window, com] {
        static_cast<QScrollBar *>(window.Control("HScroll1"))->setValue(com);
        std::printf("clicked\n");
        std::fflush(stdout);
        static_cast<QAbstractButton *>(window.Control("Command10"))->click();
    });
    const int status = QApplication::exec();
    std::printf("ended\n");
    std::fflush(stdout);
    return status;
}
