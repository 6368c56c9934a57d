#pragma once
// Ctrl+C for portwerk-cli on Windows, where a console program gets it (and Ctrl+Break) as a
// console control event on a thread of its own, not as SIGINT.

#include <csignal>

namespace portwerk::cli {

// From now on Ctrl+C and Ctrl+Break end the program with STATUS_CONTROL_C_EXIT, the status Windows
// gives a console program that Ctrl+C ended, as SIGINT ends it on Linux, once the frame on the
// line, if any, is whole; while a flag is lent with RaiseOnCtrlC, they set that flag instead. Closing the
// console, a logoff and a shutdown keep Windows' own handling.
void EndOnCtrlC();

// Lends `flag` (nullptr: takes it back): Ctrl+C sets it to 1, also a second time.
void RaiseOnCtrlC(volatile std::sig_atomic_t *flag);

} // namespace portwerk::cli
