#pragma once
// How the board programs learn that they should stop: SIGINT, SIGTERM and SIGHUP arrive as
// readable data on a descriptor, so the pty's COMn link is removed on every way out but a kill.

#include <string>

namespace portwerk::sim {

// Blocks the stop signals and returns a signalfd for them, or -1 with *error set.
// SIGINT and SIGTERM always stop the program (a shell starts background jobs with SIGINT
// ignored); a SIGHUP ignored on purpose (nohup) stays ignored. SIGPIPE is ignored, so a closed
// output pipe cannot end the program before it has cleaned up.
int OpenStopSignalFd(std::string *error);

} // namespace portwerk::sim
