#pragma once
// The eighteen operations behind the chip panels' buttons: per chip one control-register
// write, four group writes and four group reads. Field texts come in and go out as strings,
// so this layer needs no toolkit; the window holds a PortState as a plain field.

#include "port_access/register_map.h"
#include "ppi8255_bits/ppi8255_bits.h"
#include "serial/rscom.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace portwerk {

using GroupValue = std::uint8_t;
using ReadResult = std::uint8_t;

struct PortState {
    std::array<ChipConfig, 2> config{};
    std::array<ControlWord, 2> controlWord{PPI_ALL_INPUT, PPI_ALL_INPUT};
    std::array<std::array<GroupValue, kPortGroupCount>, 2> groupValue{}; // [chip][group]
    std::array<ReadResult, kPortGroupCount> readResult{}; // shared by both chips, by group kind

    ChipConfig &Config(ChipIndex chip) { return config[ChipSlot(chip)]; }
    GroupValue &Value(ChipIndex chip, PortGroup group) {
        return groupValue[ChipSlot(chip)][GroupSlot(group)];
    }
};

// Recomputes the chip's control word from its config and stores it.
ControlWord UpdateControlWord(PortState &state, ChipIndex chip);

// UpdateControlWord, then sends the word to the chip's control register and returns the text
// for the chip's control-word field.
std::string WriteControlRegister(RSCOM &serial, PortState &state, ChipIndex chip);

// Reads the group's value field into its GroupValue and sends it to the group's register.
// For C0-3 and C4-7 the other half's field is added in (the whole Port C byte goes out).
// A value outside 0..255 is held at the nearer end, so no byte is ever wrapped on the wire.
void WriteGroup(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group, std::string_view valueText,
                std::string_view otherHalfText = {});

// Reads the group's register; a reply updates the shared ReadResult of the group's kind.
// Returns the text for the group's read field, the kept ReadResult when nothing came.
std::string ReadGroup(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group);

enum class Operation : std::uint8_t { ControlRegisterWrite, GroupWrite, GroupRead };

// One button of a chip panel. Empty names mean "none". The frame goes to `address`; the table
// is checked against the register map below.
struct PanelButton {
    std::string_view button;
    ChipIndex chip;
    Operation operation;
    PortGroup group; // unused for ControlRegisterWrite
    RegisterAddress address;
    std::string_view inputField;
    std::string_view otherHalfField;
    std::string_view shownIn;
};

namespace panel_rows {
using enum ChipIndex;
using enum Operation;
using enum PortGroup;
inline constexpr auto kRows = std::to_array<PanelButton>({
    {"Command13", One, ControlRegisterWrite, A, 3, "", "", "Text4"},
    {"Command14", One, GroupWrite, A, 0, "Text5", "", ""},
    {"Command16", One, GroupWrite, B, 1, "Text7", "", ""},
    {"Command18", One, GroupWrite, C0_3, 2, "Text9", "Text11", ""},
    {"Command20", One, GroupWrite, C4_7, 2, "Text11", "Text9", ""},
    {"Command15", One, GroupRead, A, 0, "", "", "Text6"},
    {"Command17", One, GroupRead, B, 1, "", "", "Text8"},
    {"Command19", One, GroupRead, C0_3, 2, "", "", "Text10"},
    {"Command21", One, GroupRead, C4_7, 2, "", "", "Text12"},
    {"Command1", Two, ControlRegisterWrite, A, 7, "", "", "Text24"},
    {"Command34", Two, GroupWrite, A, 4, "Text25", "", ""},
    {"Command36", Two, GroupWrite, B, 5, "Text27", "", ""},
    {"Command38", Two, GroupWrite, C0_3, 6, "Text29", "Text31", ""},
    {"Command40", Two, GroupWrite, C4_7, 6, "Text31", "Text29", ""},
    {"Command35", Two, GroupRead, A, 4, "", "", "Text26"},
    {"Command37", Two, GroupRead, B, 5, "", "", "Text28"},
    {"Command39", Two, GroupRead, C0_3, 6, "", "", "Text30"},
    {"Command41", Two, GroupRead, C4_7, 6, "", "", "Text32"},
});
} // namespace panel_rows

// Button, chip, operation, group, register address, input field, other-half field, shown in.
inline constexpr const auto &kPanelButtons = panel_rows::kRows;

// The register that the row's chip and operation name in the register map.
constexpr RegisterAddress MappedAddress(const PanelButton &row) {
    return row.operation == Operation::ControlRegisterWrite ? AddressOf(row.chip, Register::Control)
                                                            : AddressOf(row.chip, row.group);
}

constexpr bool RowsAgreeWithTheRegisterMap() {
    for (const PanelButton &row : kPanelButtons)
        if (row.address != MappedAddress(row))
            return false;
    return true;
}
static_assert(RowsAgreeWithTheRegisterMap(),
              "a panel row's register address differs from its chip and group");

// Runs one panel button: takes its input texts through fieldText, sends the frame to the row's
// address and returns the text to show in its shownIn field, if it has one.
std::optional<std::string> RunPanelButton(RSCOM &serial, PortState &state, const PanelButton &button,
                                          const std::function<std::string(std::string_view)> &fieldText);

} // namespace portwerk
