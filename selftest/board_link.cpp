#include "selftest/board_link.h"

#include <stdexcept>

namespace portwerk::selftest {

namespace {

class BoardLink : public RegisterLink {
public:
    explicit BoardLink(instrument::Board &board) : board_(board) {}

    void Write(RegisterAddress address, std::uint8_t value) override {
        const ChipIndex chip = ChipOf(address);
        switch (static_cast<Register>(address & 3)) {
        case Register::Control:
            board_.Mode(chip, DirectionsOf(value));
            break;
        default:
            board_.Write(chip, GroupOf(address), value);
            break;
        }
    }

    std::optional<std::uint8_t> Read(RegisterAddress address) override {
        try {
            return static_cast<std::uint8_t>(board_.Read(ChipOf(address), GroupOf(address)));
        } catch (const instrument::NoReply &) {
            return std::nullopt;
        }
    }

private:
    static ChipIndex ChipOf(RegisterAddress address) { return address < 4 ? ChipIndex::One : ChipIndex::Two; }

    static instrument::Group GroupOf(RegisterAddress address) {
        switch (static_cast<Register>(address & 3)) {
        case Register::PortA:
            return instrument::Group::A;
        case Register::PortB:
            return instrument::Group::B;
        case Register::PortC:
            return instrument::Group::C;
        case Register::Control:
            break;
        }
        throw std::logic_error("the self-test reads no control register");
    }

    // The self-test sends only mode words of ComputeControlWord; the library makes them again
    // from the four directions.
    static instrument::Directions DirectionsOf(ControlWord word) {
        const ChipConfig config{.aIn = static_cast<std::uint8_t>((word >> 4) & 1),
                                .c4_7In = static_cast<std::uint8_t>((word >> 3) & 1),
                                .bIn = static_cast<std::uint8_t>((word >> 1) & 1),
                                .c0_3In = static_cast<std::uint8_t>(word & 1)};
        if (ComputeControlWord(config) != word)
            throw std::logic_error("the self-test sends mode words only");
        auto direction = [](std::uint8_t in) { return in ? Direction::In : Direction::Out; };
        return {.a = direction(config.aIn),
                .b = direction(config.bIn),
                .c0_3 = direction(config.c0_3In),
                .c4_7 = direction(config.c4_7In)};
    }

    instrument::Board &board_;
};

} // namespace

Report RunSelfTest(instrument::Board &board, std::span<const ChipIndex> chips) {
    BoardLink link(board);
    return RunSelfTest(static_cast<RegisterLink &>(link), chips);
}

} // namespace portwerk::selftest
