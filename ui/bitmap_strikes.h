#pragma once
// Qt's font database registers a bitmap-only font file at the first of its strikes (pixel
// sizes) and matches every request to that one size. A copy of the file that lists another
// strike first, registered as well, makes that strike reachable under the same family.

#include <QByteArray>

namespace portwerk {

// The font file's data with the strike of `pixels` pixels per em moved to the front of its
// bitmap location table, the rest unchanged; empty when the data is no sfnt font with such a
// strike (or is damaged).
QByteArray WithStrikeFirst(const QByteArray &font, int pixels);

} // namespace portwerk
