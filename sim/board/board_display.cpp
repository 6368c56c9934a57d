#include "sim/board/board_display.h"

#include <string>

namespace portwerk::sim {
namespace {

constexpr int kViewLines = 3;

std::string Bits(std::uint8_t value, int count) {
    std::string text;
    for (int bit = count - 1; bit >= 0; --bit)
        text += ((value >> bit) & 1) ? '1' : '0';
    return text;
}

std::string Bytes(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    for (std::uint8_t b : bytes)
        text.append(text.empty() ? "" : " ").append(std::to_string(b));
    return text;
}

// "out" or "in"; padded, "in " lines up with "out".
const char *Direction(const Ppi8255 &chip, Port port, std::uint8_t mask, bool padded = true) {
    return (chip.OutputMask(port) & mask) ? "out" : padded ? "in " : "in";
}

} // namespace

namespace {

// Both forms show the same fields in the same order; the terminal's block pads them into columns.
std::string DescribeChip(const Board &board, int chip, bool columns) {
    const Ppi8255 &c = board.Chip(chip);
    const std::uint8_t portC = board.Pins(chip, Port::C);
    const std::string gap = columns ? "  " : " ";
    std::string mode = std::to_string(c.ModeWord());
    if (columns)
        mode.insert(0, 3 - mode.size(), ' ');
    const auto group = [&](const char *name, Port port, std::uint8_t mask, std::uint8_t levels, int bits) {
        return gap + name + " " + Direction(c, port, mask, columns) + " " + Bits(levels, bits);
    };
    return (columns ? "8255-" : "") + std::to_string(chip + 1) + (columns ? "" : ":") + gap + "mode " + mode +
           group("A", Port::A, 0xFF, board.Pins(chip, Port::A), 8) +
           group("B", Port::B, 0xFF, board.Pins(chip, Port::B), 8) +
           group("C4-7", Port::C, 0xF0, static_cast<std::uint8_t>(portC >> 4), 4) +
           group("C0-3", Port::C, 0x0F, portC & 0x0F, 4);
}

} // namespace

std::string ChipLine(const Board &board, int chip) {
    return DescribeChip(board, chip, true);
}

std::string ChipSummary(const Board &board, int chip) {
    return DescribeChip(board, chip, false);
}

std::string DescribeFrame(const FrameEvent &event, std::optional<std::uint8_t> reply) {
    switch (event.kind) {
    case FrameEvent::Kind::Write:
        return "write " + std::to_string(event.address) + " = " + std::to_string(event.value);
    case FrameEvent::Kind::Read:
        return "read " + std::to_string(event.address) + " -> " +
               (reply ? std::to_string(*reply) : "no reply");
    case FrameEvent::Kind::Ignored:
        return "ignored " + Bytes(event.bytes) + " (address " + std::to_string(event.address) +
               " is no register)";
    case FrameEvent::Kind::Abandoned:
        return "abandoned " + Bytes(event.bytes) + " (next byte too late)";
    case FrameEvent::Kind::Skipped:
        return "skipped " + Bytes(event.bytes) + " (no command)";
    }
    return "?";
}

void BoardDisplay::Note(std::string_view text) {
    if (terminal_ && drawn_)
        std::fprintf(out_, "\x1b[%dA\r\x1b[J", kViewLines); // the note takes the view's place
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
    drawn_ = false;
    if (terminal_ && !view_[0].empty())
        Draw();
    std::fflush(out_);
}

void BoardDisplay::Show(const Board &board, std::string_view what) {
    if (!terminal_) {
        std::fprintf(out_, "%-24.*s | %s | %s\n", static_cast<int>(what.size()), what.data(),
                     ChipSummary(board, 0).c_str(), ChipSummary(board, 1).c_str());
    } else {
        view_[0] = what;
        view_[1] = ChipLine(board, 0);
        view_[2] = ChipLine(board, 1);
        Draw();
    }
    std::fflush(out_);
}

void BoardDisplay::Draw() {
    if (drawn_)
        std::fprintf(out_, "\x1b[%dA", kViewLines);
    for (const std::string &line : view_)
        std::fprintf(out_, "\r\x1b[2K%s\n", line.c_str());
    drawn_ = true;
}

} // namespace portwerk::sim
