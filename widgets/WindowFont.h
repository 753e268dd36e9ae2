#pragma once

#include <QFont>
#include <QStringList>

#include <functional>

// The face the windows were laid out for, and the proportional faces tried
// in its place, most alike first.
inline const QStringList WindowFaces{
    QStringLiteral("Tahoma"),    QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
    QStringLiteral("Noto Sans"), QStringLiteral("Nimbus Sans"), QStringLiteral("FreeSans"),
    QStringLiteral("Arimo"),     QStringLiteral("Cantarell"),   QStringLiteral("Ubuntu"),
};

// Which of the `installed` families the windows use: the first of
// WindowFaces that is installed, else the desktop's face unless it is of
// fixed pitch, else the first proportional family (a sans-serif one before
// others). Fontconfig resolves "sans-serif" to whatever it has, a fixed-pitch
// face included, and captions laid out for Tahoma would not fit in that.
QString ChooseWindowFace(const QStringList& installed, const QString& desktopFace,
                         const std::function<bool(const QString&)>& fixedPitch);

// The windows' face at a pixel height.
QFont PixelFont(int pixels);

// Gives the application's font (the message boxes') the windows' face when
// the desktop's face is of fixed pitch; a proportional one is kept.
void KeepApplicationFaceProportional();
