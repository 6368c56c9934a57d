#include "instrument/frame_on_the_line.h"

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#else
#include <pthread.h>
#endif

namespace portwerk::instrument {

#ifdef _WIN32
namespace {

// A console control handler runs on a thread of its own, so a lock will do.
std::mutex framesLock;
int framesOnTheLine = 0;
bool ending = false;
unsigned endStatus = 0;

} // namespace

FrameOnTheLine::FrameOnTheLine() {
    std::unique_lock lock(framesLock);
    if (ending) {
        lock.unlock();
        Sleep(INFINITE); // the process is being ended; no frame may start
    }
    ++framesOnTheLine;
}

FrameOnTheLine::~FrameOnTheLine() {
    std::lock_guard lock(framesLock);
    if (--framesOnTheLine == 0 && ending)
        TerminateProcess(GetCurrentProcess(), endStatus);
}

void EndProcessAfterFrames(unsigned status) {
    std::lock_guard lock(framesLock);
    ending = true;
    endStatus = status;
    if (framesOnTheLine == 0)
        TerminateProcess(GetCurrentProcess(), status);
}
#else
namespace {

sigset_t StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    return stops;
}

} // namespace

FrameOnTheLine::FrameOnTheLine() {
    static const sigset_t stops = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

// A stop signal that came meanwhile is delivered here, with whatever the program set for it.
FrameOnTheLine::~FrameOnTheLine() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
#endif

} // namespace portwerk::instrument
