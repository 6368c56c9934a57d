// PORTWERK: the one window, on the real serial-port library. The program ends when the window
// closes.

#include "serial/serial_port_library.h"
#include "ui/main_window.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("portwerk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("portwerk"));

    portwerk::SerialPortLibrary serial;
    portwerk::MainWindow window(serial);
    window.show();
    return QApplication::exec();
}
