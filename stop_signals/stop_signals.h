#pragma once
// How a program learns that it should stop: SIGINT, SIGTERM and SIGHUP arrive as readable data on
// a descriptor, so it can clean up on every way out but a kill (the boards remove their COMn link,
// the window closes its port and with it the lock file).

#include <string>

namespace portwerk {

#ifdef _WIN32
// Windows has no signals: Ctrl+C and Ctrl+Break in the console the program runs in, the closing
// of that console, a logoff and a shutdown arrive as console control events. Installs a handler
// that sets the returned event (a manual-reset event HANDLE) on the first of them and lets the
// next one end the program at once; nullptr with *error set when it cannot. A program of the
// Windows subsystem, which has no console of its own, joins the console of the program that
// started it, if any, so that Ctrl+C there reaches it as on other systems.
void *OpenStopEvent(std::string *error);
// Tells a handler that waits for the program to clean up (a console closed: Windows ends the
// program as soon as the handler returns, at the latest after 5 s) that it has cleaned up.
void StopHandled();
#else
// Blocks the stop signals and returns a signalfd for them, or -1 with *error set. Called before
// any thread is started, so that every thread keeps them blocked.
// SIGINT and SIGTERM always stop the program (a shell starts background jobs with SIGINT
// ignored); a SIGHUP ignored on purpose (nohup) stays ignored. SIGPIPE is ignored, so a closed
// output pipe cannot end the program before it has cleaned up.
int OpenStopSignalFd(std::string *error);
#endif

} // namespace portwerk
