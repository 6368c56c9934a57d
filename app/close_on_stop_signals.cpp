#include "app/close_on_stop_signals.h"

#include <QApplication>
#include <QWidget>

namespace portwerk {

void CloseWindowAndItsBoxes(QWidget &window) {
    // A modal message box would keep the program going after the window has closed.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal == &window || !modal->close())
            break;
    }
    window.close();
}

} // namespace portwerk
