// The wiring tables that a user wires the board from (the README's and docs/firmware.md's) say
// what the pin map says, line by line.

#include "board_wiring/pin_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace portwerk::wiring {
namespace {

using Row = std::vector<std::string>;

std::string Trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The rows of the Markdown table whose header row starts with `firstHeader`, header included.
std::vector<Row> TableAfter(const std::string &file, const std::string &firstHeader) {
    std::ifstream in(std::string(PORTWERK_SOURCE_DIR) + "/" + file);
    EXPECT_TRUE(in) << file;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        line = Trimmed(line); // the README indents its table inside a list
        if (line.empty() || line[0] != '|') {
            if (!rows.empty())
                break;
            continue;
        }
        Row cells;
        std::stringstream cellsText(line.substr(1));
        for (std::string cell; std::getline(cellsText, cell, '|');)
            cells.push_back(Trimmed(cell));
        if (rows.empty() && cells.front() != firstHeader)
            continue;
        if (cells.front().starts_with("---"))
            continue;
        rows.push_back(cells);
    }
    EXPECT_FALSE(rows.empty()) << "no table \"" << firstHeader << "\" in " << file;
    return rows;
}

std::string AvrPin(const PinAssignment &pin) {
    return std::string("P") + pin.avrPort + std::to_string(pin.avrBit);
}

std::string ChipOf(const PinAssignment &pin) {
    return pin.line == BusLine::Cs1 ? "1" : "2";
}

bool IsChipSelect(const PinAssignment &pin) {
    return pin.line == BusLine::Cs1 || pin.line == BusLine::Cs2;
}

// "D8–D9" is D8 and D9, "34–33" is 34 and 33; any other cell is one entry.
std::vector<std::string> Expanded(const std::string &cell) {
    const std::string dash = "\u2013";
    const auto at = cell.find(dash);
    if (at == std::string::npos)
        return {cell};
    const std::string from = cell.substr(0, at), to = cell.substr(at + dash.size());
    const auto digits = from.find_first_of("0123456789");
    const std::string prefix = from.substr(0, digits);
    const int first = std::stoi(from.substr(digits)), last = std::stoi(to.substr(prefix.size()));
    std::vector<std::string> entries;
    for (int n = first;; n += first <= last ? 1 : -1) {
        entries.push_back(prefix + std::to_string(n));
        if (n == last)
            break;
    }
    return entries;
}

TEST(PinMap, DocsFirmwareTableShowsEveryLineAsTheMapHasIt) {
    // 8255 line | 8255 pin (DIP-40) | Arduino pin | AVR pin | Board resistor
    std::map<std::string, Row> byLine;
    for (const Row &row : TableAfter("docs/firmware.md", "8255 line"))
        byLine[row.front()] = row;
    for (const PinAssignment &pin : kPinMap) {
        const std::string label = IsChipSelect(pin) ? "/CS of chip " + ChipOf(pin) : std::string(pin.name);
        SCOPED_TRACE(label);
        ASSERT_TRUE(byLine.count(label));
        const Row &row = byLine[label];
        ASSERT_EQ(row.size(), 5u);
        const std::string dip =
            std::to_string(pin.dipPin) + (IsChipSelect(pin) ? " (chip " + ChipOf(pin) + ")" : "");
        EXPECT_EQ(row[1], dip);
        EXPECT_EQ(row[2], ArduinoPin(pin));
        EXPECT_EQ(row[3], AvrPin(pin));
        EXPECT_EQ(row[4], pin.pull == Pull::Up ? "10 k\u03a9 to +5 V" : "");
    }
}

TEST(PinMap, ReadmeTableShowsEveryLineAsTheMapHasIt) {
    // One column per line or run of lines; rows Arduino pin, AVR pin, 8255 pin (DIP-40).
    const std::vector<Row> rows = TableAfter("README.md", "8255 line");
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, std::map<std::string, std::string>> byLine; // line -> row title -> entry
    for (std::size_t column = 1; column < rows[0].size(); ++column) {
        const auto lines = Expanded(rows[0][column]);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            ASSERT_LT(column, rows[r].size());
            auto entries = Expanded(rows[r][column]);
            if (entries.size() == 1)
                entries.resize(lines.size(), entries.front());
            ASSERT_EQ(entries.size(), lines.size()) << rows[0][column] << ", " << rows[r][0];
            for (std::size_t i = 0; i < lines.size(); ++i)
                byLine[lines[i]][rows[r][0]] = entries[i];
        }
    }
    EXPECT_EQ(byLine.size(), kPinMap.size());
    for (const PinAssignment &pin : kPinMap) {
        const std::string label = IsChipSelect(pin) ? "/CS chip " + ChipOf(pin) : std::string(pin.name);
        SCOPED_TRACE(label);
        ASSERT_TRUE(byLine.count(label));
        EXPECT_EQ(byLine[label]["Arduino pin"], ArduinoPin(pin));
        EXPECT_EQ(byLine[label]["AVR pin"], AvrPin(pin));
        EXPECT_EQ(byLine[label]["8255 pin (DIP-40)"], std::to_string(pin.dipPin));
    }
}

} // namespace
} // namespace portwerk::wiring
