/*
 * Builds fonts from a family looked up once, on the first call, and reused for every later size.
 */
#include "widgets/WindowFont.h"

#include <QFontDatabase>

QFont PixelFont(int pixels)
{
    static const QString family =
        QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
            ? QStringLiteral("Tahoma")
            : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}
