#pragma once
// What the fault tests do with the window beyond the common driver: OPEN with its message box
// answered; AwaitPortFree (port_lock.h) comes along for the lock another test may still hold.

#include "tests/support/port_lock.h"
#include "tests/support/window_driver.h"

#include <optional>

namespace portwerk::testing {

// Clicks OPEN; answers the message box if one comes and returns its text.
inline std::optional<QString> ClickOpen(const QWidget &window) {
    MessageBoxAnswer answer;
    answer.Arm();
    Click(ButtonOf(window, "Command10"));
    return answer.seen ? std::optional(answer.text) : std::nullopt;
}

} // namespace portwerk::testing
