#pragma once
// The live view of a board: one line per chip with the direction and the pin levels of each
// port, under a line that tells the last frame. On a terminal the three lines are redrawn in
// place; otherwise (a pipe, a log file) every frame adds one line that holds all of it.

#include "sim/board/frame_decoder.h"
#include "sim/ppi8255.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace portwerk::sim {

// "8255-1  mode 139  A out 10000001  B in  10000001  C4-7 in  1111  C0-3 in  1111"
std::string ChipLine(const Board &board, int chip);
// The same in short, for one line per frame:
// "1: mode 139 A out 10000001 B in 10000001 C4-7 in 1111 C0-3 in 1111"
std::string ChipSummary(const Board &board, int chip);

// "write 3 = 139", "read 1 -> 129", "abandoned 1 3 (next byte too late)", "skipped 7", ...
// reply is the byte sent back for a read (nullopt: none was sent).
std::string DescribeFrame(const FrameEvent &event, std::optional<std::uint8_t> reply);

class BoardDisplay {
public:
    // terminal: redraw in place with terminal control sequences.
    BoardDisplay(std::FILE *out, bool terminal) : out_(out), terminal_(terminal) {}

    // Prints a line above the live view (it scrolls away with the view on a terminal).
    void Note(std::string_view text);
    // Shows the pins after a frame, with what happened.
    void Show(const Board &board, std::string_view what);

private:
    void Draw();

    std::FILE *out_;
    bool terminal_;
    std::string view_[3]; // what happened, chip 1, chip 2
    bool drawn_ = false;  // the view stands on the lines above the cursor
};

} // namespace portwerk::sim
