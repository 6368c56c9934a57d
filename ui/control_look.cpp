#include "ui/control_look.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

namespace portwerk {

QString MsSansSerifFile() {
    // Debian's fonts-wine package.
    const QString path = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    return QFileInfo::exists(path) ? path : QString();
}

bool FontIsBold(ControlFont font) {
    return font != ControlFont::Regular;
}

namespace {

// Pixel sizes of the catalogue's point sizes at 96 dots per inch (8.25 pt = 11 px,
// 9.75 pt = 13 px), so that text scales with the twip layout, not with the screen's dpi.
int FontPixelSize(ControlFont font) {
    return font == ControlFont::ChipLabel ? 13 : 11;
}

QString FallbackFamily() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString RegisterMsSansSerif() {
    const QString file = MsSansSerifFile();
    if (file.isEmpty())
        return {};
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.value(0);
}

} // namespace

const ControlLook &ControlLook::Standard() {
    static const ControlLook look = [] {
        // The look-alike's bitmap strikes keep their device-pixel size while the layout scales,
        // so on a scaled screen its text would shrink against the controls.
        if (qApp->devicePixelRatio() > 1.0)
            return Fallback();
        const QString family = RegisterMsSansSerif();
        if (family.isEmpty())
            return Fallback();
        return ControlLook(family, !QFontDatabase::isSmoothlyScalable(family));
    }();
    return look;
}

const ControlLook &ControlLook::Fallback() {
    static const ControlLook look(FallbackFamily(), false);
    return look;
}

QFont ControlLook::Font(ControlFont font) const {
    QFont result(family_);
    result.setPixelSize(FontPixelSize(font));
    result.setBold(FontIsBold(font));
    return result;
}

QStyle *ControlLook::Style() const {
    // Owned by the application, so that it goes with it.
    static QStyle *const style = [] {
        QStyle *created = QStyleFactory::create(QStringLiteral("Fusion"));
        if (created)
            created->setParent(qApp);
        return created;
    }();
    return style;
}

} // namespace portwerk
