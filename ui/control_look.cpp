#include "ui/control_look.h"

#include "ui/bitmap_strikes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

namespace portwerk {

QString MsSansSerifFile() {
#ifdef _WIN32
    // Shipped beside the program: Windows' own MS Sans Serif is a bitmap font of the older kind,
    // whose 8 pt strike Qt never selects (it asks for each size with the whole cell height as the
    // em height, which the next larger strike has).
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/ms_sans_serif.ttf");
#else
    // Debian's fonts-wine package.
    const QString path = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
#endif
    return QFileInfo::exists(path) ? path : QString();
}

void SelectFontEngine() {
#ifdef _WIN32
    // Qt's GDI font database registers no family from the look-alike's file; its FreeType engine
    // does, as on Linux. A platform the user names (here or with -platform) stays theirs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif
}

bool FontIsBold(ControlFont font) {
    return font != ControlFont::Regular;
}

namespace {

// Pixel sizes of the catalogue's point sizes at 96 dots per inch (8.25 pt = 11 px,
// 9.75 pt = 13 px), so that text scales with the twip layout, not with the screen's dpi.
int ScalablePixelSize(ControlFont font) {
    return font == ControlFont::ChipLabel ? 13 : 11;
}

// The bitmap look-alike counts a size by its whole cell, internal leading included, as the
// classic font did: 8.25 pt is its 13 px strike and 9.75 pt its 16 px strike. Asking for the
// scalable sizes would put both on the 13 px strike.
int BitmapPixelSize(ControlFont font) {
    return font == ControlFont::ChipLabel ? 16 : 13;
}

QString FallbackFamily() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

struct RegisteredFont {
    QString family;
    bool fixedSizes = false;
};

RegisteredFont RegisterMsSansSerif() {
    const QString file = MsSansSerifFile();
    if (file.isEmpty())
        return {};
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = input.readAll();
    const int id = QFontDatabase::addApplicationFontFromData(data);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return {};
    // The file lists its 13 px strike first; the chip labels' 16 px strike needs a copy of its own.
    const QByteArray chipLabelStrike = WithStrikeFirst(data, BitmapPixelSize(ControlFont::ChipLabel));
    if (!chipLabelStrike.isEmpty())
        QFontDatabase::addApplicationFontFromData(chipLabelStrike);
    // Qt's FreeType database on Windows registers every application font as scalable, and its
    // engine then draws a bitmap-only face in the strike nearest the size asked for: the file's
    // own strikes at both cell sizes say it is drawn at those.
    const bool cellStrikes =
        !chipLabelStrike.isEmpty() && !WithStrikeFirst(data, BitmapPixelSize(ControlFont::Regular)).isEmpty();
    return {families.first(), cellStrikes || !QFontDatabase::isSmoothlyScalable(families.first())};
}

} // namespace

const ControlLook &ControlLook::Standard() {
    static const ControlLook look = [] {
        // The look-alike's bitmap strikes keep their device-pixel size while the layout scales,
        // so on a scaled screen its text would shrink against the controls.
        if (qApp->devicePixelRatio() > 1.0)
            return Fallback();
        const RegisteredFont font = RegisterMsSansSerif();
        if (font.family.isEmpty())
            return Fallback();
        return ControlLook(font.family, font.fixedSizes);
    }();
    return look;
}

const ControlLook &ControlLook::Fallback() {
    static const ControlLook look(FallbackFamily(), false);
    return look;
}

QFont ControlLook::Font(ControlFont font) const {
    QFont result(family_);
    result.setPixelSize(fixedSizes_ ? BitmapPixelSize(font) : ScalablePixelSize(font));
    result.setBold(FontIsBold(font));
    return result;
}

QStyle *ControlLook::Style() const {
    // Owned by the application, so that it goes with it.
    static QStyle *const style = [] {
        QStyle *created = QStyleFactory::create(QStringLiteral("Windows"));
        if (created)
            created->setParent(qApp);
        return created;
    }();
    return style;
}

} // namespace portwerk
