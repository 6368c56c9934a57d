#pragma once
// The fonts and the widget style of the window's controls. MS Sans Serif is not installed
// on Linux; a free bitmap look-alike ships with Debian's wine fonts, which fontconfig does
// not index, so the window registers the file itself and falls back to the system's sans
// serif where the file is missing.

#include "ui/control_catalogue.h"

#include <QFont>
#include <QString>

class QStyle;

namespace portwerk {

class ControlLook {
public:
    // MS Sans Serif when its file is present (registered once per process) and the screen
    // is not scaled, otherwise the fall-back. Needs a running QApplication.
    static const ControlLook &Standard();
    // The system's sans serif, as on a machine without the font file.
    static const ControlLook &Fallback();

    QFont Font(ControlFont font) const;
    QString Family() const { return family_; }
    // True when the family is a bitmap font: its sizes cannot shrink to fit a caption.
    bool FixedSizes() const { return fixedSizes_; }
    // One style for every control, so that the catalogue's tight sizes hold on any desktop.
    QStyle *Style() const;

private:
    ControlLook(QString family, bool fixedSizes) : family_(std::move(family)), fixedSizes_(fixedSizes) {}

    QString family_;
    bool fixedSizes_;
};

bool FontIsBold(ControlFont font);

// Where the MS Sans Serif look-alike lives on this platform (on Windows in fonts/ beside the
// program); empty when it is absent. Needs a running QApplication.
QString MsSansSerifFile();

// Chooses the font engine that can draw the look-alike's strikes; call before the QApplication.
void SelectFontEngine();

} // namespace portwerk
