#include "tools/cli/ctrl_c_win32.h"

#include "instrument/frame_on_the_line.h"

#include <windows.h>

#include <atomic>

namespace portwerk::cli {
namespace {

std::atomic<volatile std::sig_atomic_t *> lentFlag{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (volatile std::sig_atomic_t *flag = lentFlag.load()) {
        *flag = 1;
        return TRUE;
    }
    // As Windows' own default handler ends it (wine's ends it with 0, which reads as "done"), once
    // the frame on the line, if any, is whole. Terminated, not exited: an exit runs the C runtime's
    // clean-up, whose locks the main thread, stopped wherever it was, may hold; what the program
    // printed went out line by line already.
    instrument::EndProcessAfterFrames(static_cast<unsigned>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

} // namespace

void EndOnCtrlC() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RaiseOnCtrlC(volatile std::sig_atomic_t *flag) {
    lentFlag.store(flag);
}

} // namespace portwerk::cli
