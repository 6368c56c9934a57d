#include "selftest/board_link.h"

namespace portwerk::selftest {

namespace {

class BoardLink : public RegisterLink {
public:
    explicit BoardLink(instrument::Board &board) : board_(board) {}
    void Write(RegisterAddress address, std::uint8_t value) override { board_.RawWrite(address, value); }
    std::optional<std::uint8_t> Read(RegisterAddress address) override { return board_.RawRead(address); }

private:
    instrument::Board &board_;
};

} // namespace

Report RunSelfTest(instrument::Board &board, std::span<const ChipIndex> chips) {
    BoardLink link(board);
    return RunSelfTest(static_cast<RegisterLink &>(link), chips);
}

} // namespace portwerk::selftest
