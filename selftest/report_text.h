#pragma once
// The self-test's report as people and scripts read it: a table of findings (one line for a
// passing board) and a JSON object.

#include "selftest/self_test.h"

#include <string>
#include <string_view>

namespace portwerk::selftest {

// A short word for scripts (the JSON "fault" field) and a phrase for people.
std::string_view FaultWord(FaultKind kind);
std::string_view FaultPhrase(FaultKind kind);

// "PA3 (pin 1)", "/CS (pin 6 of chip 2)".
std::string PinText(const PinRef &pin);

// Lines ending in '\n'.
std::string ReportTable(const Report &report);
// One line, no '\n'.
std::string ReportJson(const Report &report);

} // namespace portwerk::selftest
