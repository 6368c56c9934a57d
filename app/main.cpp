// PORTWERK: the one window, on the real serial-port library. The program ends when the window
// closes, also when a stop signal closes it.

#include "app/close_on_stop_signals.h"
#include "app/font_configuration_preload.h"
#include "app/idle_line_watch.h"
#include "serial/serial_port_library.h"
#include "stop_signals/stop_signals.h"
#include "ui/control_look.h"
#include "ui/main_window.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char *argv[]) {
    // Before Qt starts any thread, so that every thread keeps the stop signals blocked.
    std::string error;
#ifdef _WIN32
    void *const stops = portwerk::OpenStopEvent(&error);
    const bool watched = stops != nullptr;
#else
    const int stops = portwerk::OpenStopSignalFd(&error);
    const bool watched = stops >= 0;
#endif
    if (!watched)
        std::fprintf(stderr, "portwerk: %s\n", error.c_str());

    // Sets the environment, so before the preload's thread starts.
    portwerk::SelectFontEngine();
    portwerk::FontConfigurationPreload fontConfiguration;
    QApplication app(argc, argv);
    fontConfiguration.Wait();
    QApplication::setApplicationName(QStringLiteral("portwerk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("portwerk"));

    portwerk::SerialPortLibrary serial;
    portwerk::IdleLineWatch idleWatch(serial);
    portwerk::MainWindow window(serial);
    portwerk::CloseOnStopSignals(window, stops);
    window.show();
    return QApplication::exec();
}
