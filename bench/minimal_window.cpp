// The toolkit's floor for start-up: an empty top-level Widgets window, nothing else.
//   portwerk_minimal_window [--label] [WIDTH HEIGHT]
// --label puts one line of text in it, which makes the toolkit load its font database: the
// floor of any window that shows text.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("minimal");
    int next = 1;
    if (next < argc && std::strcmp(argv[next], "--label") == 0) {
        new QLabel(QStringLiteral("minimal"), &window);
        ++next;
    }
    if (next + 2 == argc)
        window.resize(std::atoi(argv[next]), std::atoi(argv[next + 1]));
    window.show();
    return app.exec();
}
