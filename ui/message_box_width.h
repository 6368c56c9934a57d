#pragma once
// A message box sizes itself to its text and buttons only, and a window manager shortens a
// title that does not fit its title bar ("POR... ERK"). These widen a box so that its title fits.

#include <QString>

class QMessageBox;

namespace portwerk {

// The width a framed window needs for `title` in its title bar: the title in a bold face of the
// application's font, and room for the window icon, three title-bar buttons and margins.
int TitleBarWidth(const QString &title);

// Makes the box at least TitleBarWidth of its window title wide.
void WidenForTitle(QMessageBox &box);

} // namespace portwerk
