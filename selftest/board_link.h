#pragma once
// The self-test on a board opened with the instrument library: its frames, its reads (fast by
// default), its errors.

#include "instrument/board.h"
#include "selftest/self_test.h"

#include <span>

namespace portwerk::selftest {

// A read without a reply ends the test with a finding; a port that goes away throws
// instrument::PortError.
Report RunSelfTest(instrument::Board &board, std::span<const ChipIndex> chips);

} // namespace portwerk::selftest
