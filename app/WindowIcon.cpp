#include "app/WindowIcon.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>

QList<QImage> ReadWindowIconImages()
{
#ifdef Q_OS_WIN
    // The image of the executable's main icon, the one 128 x 128 picture.
    const auto sizes = {128};
#else
    // Every size drawn up to the picture's own, so the window system never
    // scales a blurry one. (The 256 x 256 one, with four times the pixels of
    // all the others, is for the icon theme, where desktops look for large
    // icons; here it took a fifth of start-up.)
    const auto sizes = {16, 22, 24, 32, 48, 64, 128};
#endif
    // Read as the PNG files they are, by Qt's own reader: otherwise every
    // image plugin is asked whether it reads them too, which loads them all
    // (the SVG module and libjpeg with them) at each start.
    QList<QImage> images;
    for (const int size : sizes) {
        QImageReader reader(QStringLiteral(":/quelvarin/icons/%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        images.append(reader.read());
    }
    return images;
}

QIcon WindowIconFrom(const QList<QImage>& images)
{
    QIcon icon;
    for (const QImage& image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
