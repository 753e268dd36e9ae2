/*
 * Picks one proportional font family for the windows and builds fonts of it by pixel height.
 * ChooseWindowFace works only on the list and the pitch test it is handed; PixelFont feeds it from
 * the font database, and KeepApplicationFaceProportional borrows the family from there.
 */
#include "widgets/WindowFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

QString ChooseWindowFace(const QStringList& installed, const QString& desktopFace,
                         const std::function<bool(const QString&)>& fixedPitch)
{
    const auto find = [&](const QString& family) {
        for (const QString& name : installed)
            if (name.compare(family, Qt::CaseInsensitive) == 0)
                return name;
        return QString();
    };
    for (const QString& face : WindowFaces)
        if (const QString name = find(face); !name.isEmpty())
            return name;
    if (const QString name = find(desktopFace); !name.isEmpty() && !fixedPitch(name))
        return name;
    const auto serifOrMono = [](const QString& name) {
        return name.contains(QStringLiteral("Serif"), Qt::CaseInsensitive) ||
               name.contains(QStringLiteral("Mono"), Qt::CaseInsensitive);
    };
    // The first pass skips names containing Serif or Mono; the second takes any proportional
    // family, so those win only when nothing else is left.
    for (const bool sansOnly : {true, false})
        for (const QString& name : installed)
            if (!fixedPitch(name) && !(sansOnly && serifOrMono(name)))
                return name;
    return desktopFace;
}

QFont PixelFont(int pixels)
{
    // Worked out on the first call and kept, so families installed later are not noticed.
    static const QString family = [] {
        // The face the desktop's font resolves to, not its alias ("Sans Serif").
        const QString desktop =
            QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        return ChooseWindowFace(QFontDatabase::families(), desktop, [](const QString& name) {
            return QFontDatabase::isFixedPitch(name);
        });
    }();
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

void KeepApplicationFaceProportional()
{
    QFont font = QGuiApplication::font();
    if (!QFontInfo(font).fixedPitch())
        return;
    // Only the family is taken over; the 11 does not change the application font's size.
    font.setFamily(PixelFont(11).family());
    QGuiApplication::setFont(font);
}
