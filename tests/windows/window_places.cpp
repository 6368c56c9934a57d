// Prints, as JSON, where the window's controls lie in pixels of its client area and the outer
// heights of its two views, from the control catalogue, and the frame that Windows puts around a
// window of Qt's kind: what the test of the window under wine checks a screenshot against.

#include "ui/control_catalogue.h"

#include <windows.h>

#include <cstdio>
#include <string_view>

using namespace portwerk;

namespace {

const ControlEntry *Entry(std::string_view name) {
    for (const ControlEntry &entry : kControlCatalogue)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const char *KindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::BitToggle:
        return "toggle";
    case ControlKind::OptionButton:
        return "option";
    case ControlKind::Frame:
        return "frame";
    case ControlKind::CommandButton:
        return "button";
    case ControlKind::TextField:
        return "field";
    case ControlKind::Label:
        return "label";
    case ControlKind::Line:
        return "line";
    case ControlKind::ScrollBar:
        return "scrollbar";
    }
    return "?";
}

} // namespace

int main() {
    // A top-level Qt window: caption, system menu, sizing border, minimise and maximise buttons.
    RECT frame{};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    std::printf("{\"clientWidth\": %d, \"oneChipOuterHeight\": %d, \"twoChipOuterHeight\": %d,\n",
                TwipsToPixels(kClientWidthTwips), TwipsToPixels(kOneChipOuterHeightTwips),
                TwipsToPixels(kTwoChipOuterHeightTwips));
    std::printf(" \"frame\": {\"left\": %ld, \"top\": %ld, \"right\": %ld, \"bottom\": %ld},\n", -frame.left,
                -frame.top, frame.right, frame.bottom);
    std::printf(" \"controls\": {");
    const char *separator = "\n";
    for (const ControlEntry &entry : kControlCatalogue) {
        // As the window places them: a control inside a frame lies at its place in the frame.
        int x = TwipsToPixels(entry.left);
        int y = TwipsToPixels(entry.top);
        if (const ControlEntry *container = entry.container.empty() ? nullptr : Entry(entry.container)) {
            x += TwipsToPixels(container->left);
            y += TwipsToPixels(container->top);
        }
        std::printf("%s  \"%.*s\": {\"kind\": \"%s\", \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d}",
                    separator, static_cast<int>(entry.name.size()), entry.name.data(), KindName(entry.kind),
                    x, y, TwipsToPixels(entry.width), TwipsToPixels(entry.height));
        separator = ",\n";
    }
    std::printf("}}\n");
    return 0;
}
