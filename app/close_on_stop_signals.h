#pragma once
// A window ended by a signal (a kill, a logout, Ctrl+C in the terminal that started it) closes as
// its close button closes it: the close event runs the window's unload, which closes the port and
// with it the port's lock file, and the program then ends as after a click.

class QWidget;

namespace portwerk {

#ifdef _WIN32
// Watches stopEvent (from OpenStopEvent: Ctrl+C, the console closed, a logoff) and closes `window`
// when it is set, as below. Does nothing for a null stopEvent.
void CloseOnStopSignals(QWidget &window, void *stopEvent);
#else
// Watches stopFd (from OpenStopSignalFd) and closes `window` when a stop signal arrives; a message
// box that is open then is closed first. After the first signal the next one ends the program at
// once, should the close itself ever hang. Does nothing for a stopFd below 0.
void CloseOnStopSignals(QWidget &window, int stopFd);
#endif

// Closes the message boxes that are open and then the window, as its close button does.
void CloseWindowAndItsBoxes(QWidget &window);

} // namespace portwerk
