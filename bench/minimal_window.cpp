// The toolkit's floor for start-up: an empty top-level Widgets window, nothing else.
// Optional arguments: width height (to match the window it is compared with).
#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("minimal");
    if (argc == 3)
        window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
    window.show();
    return app.exec();
}
