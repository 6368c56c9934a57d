#pragma once
// How a program learns that it should stop: SIGINT, SIGTERM and SIGHUP arrive as readable data on
// a descriptor, so it can clean up on every way out but a kill (the boards remove their COMn link,
// the window closes its port and with it the lock file).

#include <string>

namespace portwerk {

// Blocks the stop signals and returns a signalfd for them, or -1 with *error set. Called before
// any thread is started, so that every thread keeps them blocked.
// SIGINT and SIGTERM always stop the program (a shell starts background jobs with SIGINT
// ignored); a SIGHUP ignored on purpose (nohup) stays ignored. SIGPIPE is ignored, so a closed
// output pipe cannot end the program before it has cleaned up.
int OpenStopSignalFd(std::string *error);

} // namespace portwerk
