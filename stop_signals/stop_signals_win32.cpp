#include "stop_signals/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace portwerk {
namespace {

HANDLE stopEvent = nullptr;
HANDLE handledEvent = nullptr;
std::atomic<bool> stopAsked{false};

// Windows ends the program once the handler of these returns (after 5 s at the latest).
bool EndsTheProgram(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Runs on a thread of its own that Windows starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (stopAsked.exchange(true))
        return FALSE; // the second one: the default handler ends the program at once
    SetEvent(stopEvent);
    if (EndsTheProgram(event))
        WaitForSingleObject(handledEvent, 4500);
    return TRUE;
}

} // namespace

void *OpenStopEvent(std::string *error) {
    if (!stopEvent) {
        // A console program has its console already; this fails then, and for a program that
        // was started without one.
        AttachConsole(ATTACH_PARENT_PROCESS);
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        handledEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!stopEvent || !handledEvent || !SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
            if (error)
                *error = "cannot watch for Ctrl+C: error " + std::to_string(GetLastError());
            return nullptr;
        }
    }
    return stopEvent;
}

void StopHandled() {
    if (handledEvent)
        SetEvent(handledEvent);
}

} // namespace portwerk
