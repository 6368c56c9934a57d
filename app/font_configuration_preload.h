#pragma once
// Loads the system's font configuration on a thread of its own while the program connects to
// the display. Both take some milliseconds of the window's start-up, and the window's first
// text needs the configuration: made side by side, the window shows sooner. Qt finds the
// configuration loaded and does not load it again.

#include <thread>

namespace portwerk {

class FontConfigurationPreload {
public:
    // Start it before the QApplication is made, and after the stop signals are blocked, so that
    // the thread keeps them blocked too.
    FontConfigurationPreload();
    ~FontConfigurationPreload();
    FontConfigurationPreload(const FontConfigurationPreload &) = delete;
    FontConfigurationPreload &operator=(const FontConfigurationPreload &) = delete;

    // Waits until the configuration is loaded; call it before the first font is used.
    void Wait();

private:
    std::thread loader_;
};

} // namespace portwerk
