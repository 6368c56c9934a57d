// The simulated board's display in both of its forms: the block a terminal redraws in place, and
// the one line per frame that a pipe or a log file gets, with the same fields.

#include "sim/board/board_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace portwerk::sim {
namespace {

// Chip 1 with A and C0-3 out (control word 138) and 129 on Port A; chip 2 as after reset.
Board SampleBoard() {
    Board board(Wiring::Loopback);
    board.Write(3, 138);
    board.Write(0, 129);
    return board;
}

TEST(BoardDisplay, BothFormsShowTheModeAndEveryGroupByName) {
    const Board board = SampleBoard();
    EXPECT_EQ(ChipLine(board, 0),
              "8255-1  mode 138  A out 10000001  B in  10000001  C4-7 in  0000  C0-3 out 0000");
    EXPECT_EQ(ChipLine(board, 1),
              "8255-2  mode 155  A in  11111111  B in  11111111  C4-7 in  1111  C0-3 in  1111");
    EXPECT_EQ(ChipSummary(board, 0), "1: mode 138 A out 10000001 B in 10000001 C4-7 in 0000 C0-3 out 0000");
    EXPECT_EQ(ChipSummary(board, 1), "2: mode 155 A in 11111111 B in 11111111 C4-7 in 1111 C0-3 in 1111");
}

std::string Shown(bool terminal, int frames) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    {
        BoardDisplay display(out, terminal);
        for (int i = 0; i < frames; ++i)
            display.Show(SampleBoard(), "write 0 = 129");
    }
    std::fclose(out);
    std::string shown(text, size);
    std::free(text);
    return shown;
}

TEST(BoardDisplay, APipeGetsOneLinePerFrameATerminalOneBlockRedrawn) {
    const std::string line = "write 0 = 129            | " + ChipSummary(SampleBoard(), 0) + " | " +
                             ChipSummary(SampleBoard(), 1) + "\n";
    EXPECT_EQ(Shown(false, 2), line + line);

    const std::string block = "\r\x1b[2Kwrite 0 = 129\n\r\x1b[2K" + ChipLine(SampleBoard(), 0) +
                              "\n\r\x1b[2K" + ChipLine(SampleBoard(), 1) + "\n";
    EXPECT_EQ(Shown(true, 2), block + "\x1b[3A" + block);
}

} // namespace
} // namespace portwerk::sim
