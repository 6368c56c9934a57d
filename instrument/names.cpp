#include "instrument/board.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace portwerk::instrument {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct GroupNameRow {
    Group group;
    std::string_view name;
    int maximum;
};
constexpr std::array<GroupNameRow, 5> kGroups{{
    {Group::A, "A", 255},
    {Group::B, "B", 255},
    {Group::C0_3, "C0-3", 15},
    {Group::C4_7, "C4-7", 15},
    {Group::C, "C", 255},
}};

} // namespace

std::optional<Group> ParseGroup(std::string_view text) {
    const std::string lower = Lower(text);
    for (const GroupNameRow &row : kGroups)
        if (lower == Lower(row.name))
            return row.group;
    return std::nullopt;
}

std::string_view GroupName(Group group) {
    return kGroups[static_cast<std::size_t>(group)].name;
}

int GroupMaximum(Group group) {
    return kGroups[static_cast<std::size_t>(group)].maximum;
}

std::optional<Pin> ParsePin(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower.size() != 3 || lower[0] != 'p' || lower[2] < '0' || lower[2] > '7')
        return std::nullopt;
    const int bit = lower[2] - '0';
    switch (lower[1]) {
    case 'a':
        return Pin{Group::A, bit};
    case 'b':
        return Pin{Group::B, bit};
    case 'c':
        return Pin{Group::C, bit};
    default:
        return std::nullopt;
    }
}

std::string PinName(Pin pin) {
    return "P" + std::string(GroupName(pin.port)) + std::to_string(pin.bit);
}

std::optional<Direction> ParseDirection(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower == "in")
        return Direction::In;
    if (lower == "out")
        return Direction::Out;
    return std::nullopt;
}

std::optional<ChipIndex> ParseChip(std::string_view text) {
    if (text == "1")
        return ChipIndex::One;
    if (text == "2")
        return ChipIndex::Two;
    return std::nullopt;
}

std::optional<long long> ParseNumber(std::string_view text) {
    int base = 10;
    const std::string lower = Lower(text);
    std::string_view digits = lower;
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.starts_with("0b")) {
        base = 2;
        digits.remove_prefix(2);
    }
    // from_chars takes a sign, which no value here has.
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits.front())))
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<ReadMode> ParseReadMode(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower == "fast")
        return ReadMode::Fast;
    if (lower == "window")
        return ReadMode::Window;
    return std::nullopt;
}

std::string_view ReadModeName(ReadMode mode) {
    return mode == ReadMode::Fast ? "fast" : "window";
}

void SetDirection(Directions &dirs, Group group, Direction direction) {
    switch (group) {
    case Group::A:
        dirs.a = direction;
        break;
    case Group::B:
        dirs.b = direction;
        break;
    case Group::C0_3:
        dirs.c0_3 = direction;
        break;
    case Group::C4_7:
        dirs.c4_7 = direction;
        break;
    case Group::C:
        dirs.c0_3 = direction;
        dirs.c4_7 = direction;
        break;
    }
}

bool NamedDirections::Set(Group group, Direction direction) {
    const unsigned bits = group == Group::C ? 0b1100u : 1u << static_cast<unsigned>(group);
    if (named_ & bits)
        return false;
    named_ |= bits;
    SetDirection(dirs_, group, direction);
    return true;
}

} // namespace portwerk::instrument
