#pragma once
// The eight port group panels: for each group of each chip its direction frame with the
// "In" and "Out" buttons, its output side (bit toggles, value field, write button) and its
// input side (read field, read button). The window wires every panel from this table.

#include "port_access/register_map.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace portwerk {

struct PortPanel {
    ChipIndex chip;
    PortGroup group;
    std::string_view frame;
    std::string_view inButton;
    std::string_view outButton;
    int firstToggle; // the toggle of the group's lowest bit is Check<firstToggle>, the rest follow
    int toggleCount; // 8, or 4 for a half of Port C
    int lowestBit;   // 0, or 4 for C4-7
    std::string_view valueField;
    std::uint8_t upperLimit; // of the value field
    std::string_view writeButton;
    std::string_view readField;
    std::string_view readButton;
};

inline constexpr int kPanelCount = 8;
inline constexpr int kMaxToggles = 8;

namespace port_panel_rows {
using enum ChipIndex;
using enum PortGroup;
// clang-format off
inline constexpr std::array<PortPanel, kPanelCount> kRows{{
    {One, A,    "Frame1", "Option5",  "Option6",  1,  8, 0, "Text5",  255, "Command14", "Text6",  "Command15"},
    {One, B,    "Frame2", "Option7",  "Option8",  9,  8, 0, "Text7",  255, "Command16", "Text8",  "Command17"},
    {One, C0_3, "Frame3", "Option9",  "Option10", 17, 4, 0, "Text9",  15,  "Command18", "Text10", "Command19"},
    {One, C4_7, "Frame4", "Option11", "Option12", 21, 4, 4, "Text11", 255, "Command20", "Text12", "Command21"},
    {Two, A,    "Frame5", "Option25", "Option26", 25, 8, 0, "Text25", 255, "Command34", "Text26", "Command35"},
    {Two, B,    "Frame6", "Option27", "Option28", 33, 8, 0, "Text27", 255, "Command36", "Text28", "Command37"},
    {Two, C0_3, "Frame7", "Option29", "Option30", 41, 4, 0, "Text29", 15,  "Command38", "Text30", "Command39"},
    {Two, C4_7, "Frame8", "Option31", "Option32", 45, 4, 4, "Text31", 255, "Command40", "Text32", "Command41"},
}};
// clang-format on
} // namespace port_panel_rows

inline constexpr const std::array<PortPanel, kPanelCount> &kPortPanels = port_panel_rows::kRows;

// Index of a panel in kPortPanels: chip 1's four groups, then chip 2's.
constexpr int PanelSlot(ChipIndex chip, PortGroup group) {
    return kPortGroupCount * ChipSlot(chip) + GroupSlot(group);
}

constexpr bool PanelsInSlotOrder() {
    for (int i = 0; i < kPanelCount; ++i)
        if (PanelSlot(kPortPanels[i].chip, kPortPanels[i].group) != i)
            return false;
    return true;
}
static_assert(PanelsInSlotOrder(), "kPortPanels needs one row per chip and group, in slot order");

// "Check<n>" for the toggle of the panel's bit lowestBit + index.
std::string ToggleName(const PortPanel &panel, int index);

// The weight of that toggle: 2 to the power of its bit number.
constexpr std::uint8_t ToggleWeight(const PortPanel &panel, int index) {
    return static_cast<std::uint8_t>(1u << (panel.lowestBit + index));
}

// One weight entry per toggle of a panel: 0 while the toggle is up, its weight while down.
using BitWeights = std::array<std::uint8_t, kMaxToggles>;

} // namespace portwerk
