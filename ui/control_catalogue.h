#pragma once
// Every control of the main window as data: the window builds its 121 widgets from this
// table and nothing else, so a control's place, size, texts, font and tab position are
// changed here and only here.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace portwerk {

enum class ControlKind : std::uint8_t {
    BitToggle,     // check box drawn as a push button that stays pressed while set
    OptionButton,  // radio button, grouped by its frame or, on the window, with its siblings
    Frame,         // captioned group box holding two option buttons
    CommandButton, // push button
    TextField,     // single-line editable text
    Label,         // fixed caption
    Line,          // one-pixel line
    ScrollBar,     // horizontal scroll bar
};

// The three faces of MS Sans Serif that the window uses.
enum class ControlFont : std::uint8_t {
    Regular,   // 8.25 pt regular (the window's default)
    Bold,      // 8.25 pt bold
    ChipLabel, // 9.75 pt bold
};

inline constexpr int kTwipsPerPixel = 15; // at 96 dots per inch
inline constexpr int kNoTabStop = -1;

struct ControlEntry {
    std::string_view name;
    ControlKind kind;
    std::string_view container; // a frame's name, or empty for the window's client area
    std::string_view text;      // caption or start text
    std::string_view tooltip;   // empty: none
    // Twips from the container's top-left corner. A line gives its first end point here
    // and, as width and height, the offset to its second end point.
    int left;
    int top;
    int width;
    int height;
    ControlFont font;
    int tabPosition; // place in the tab order, kNoTabStop for controls that take no focus
    // Option button: 1 selected. Scroll bar: its value. Line: its colour as 0xRRGGBB.
    std::uint32_t initial;
    int minimum = 0; // scroll bar range
    int maximum = 0;
};

inline constexpr int kControlCount = 121;
extern const std::array<ControlEntry, kControlCount> kControlCatalogue;

// Client area as laid out: every control lies inside it.
inline constexpr int kClientWidthTwips = 9240;
inline constexpr int kClientHeightTwips = 6255;
// Outer heights (title bar and borders included) of the two views.
inline constexpr int kOneChipOuterHeightTwips = 3800;
inline constexpr int kTwoChipOuterHeightTwips = 6400;

// Twips to device-independent pixels; Qt scales those to the screen.
constexpr int TwipsToPixels(int twips) {
    return (2 * twips + kTwipsPerPixel) / (2 * kTwipsPerPixel);
}

} // namespace portwerk
