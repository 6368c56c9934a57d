#pragma once
// A frame goes out whole. Stopped between two of its bytes, a program would leave the board
// waiting for the rest, and the board would take the first bytes of the next program on the line
// as that rest (a write of a read's command byte, say) whenever they come within its resync gap.
// So while a frame is on its way the program's stops wait for its last byte: on Linux SIGINT,
// SIGTERM and SIGHUP (left pending, they act as soon as the frame is out), on Windows a Ctrl+C
// that the program ends with EndProcessAfterFrames.

#ifndef _WIN32
#include <signal.h>
#endif

namespace portwerk::instrument {

// From its making to its end a frame is on the line: made before the frame's first byte is
// sent, ended after its last. On the thread that sends.
class FrameOnTheLine {
public:
    FrameOnTheLine();
    ~FrameOnTheLine();
    FrameOnTheLine(const FrameOnTheLine &) = delete;
    FrameOnTheLine &operator=(const FrameOnTheLine &) = delete;

private:
#ifndef _WIN32
    sigset_t previous_{};
#endif
};

#ifdef _WIN32
// For a console control handler: ends the process with `status` now when no frame is on the
// line, else when the last one ends; no frame starts after the call. Does not return when it ends
// the process at once.
void EndProcessAfterFrames(unsigned status);
#endif

} // namespace portwerk::instrument
