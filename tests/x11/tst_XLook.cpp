// The real program's look under X, measured in screenshots: the links and
// the mistakes readable on light, dark and high-contrast palettes with every
// frame seen, and with fontconfig offering only the Liberation faces (its
// sans-serif then is Liberation Mono) a proportional face with no caption
// clipped or run into another.
#include "RunningProgram.h"
#include "widgets/Contrast.h"
#include "widgets/WindowFont.h"

#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QLibraryInfo>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint StartButton(279, 43);
const QPoint EntryBox(290, 204);
const QRect ScoresLink(237, 327, 84, 13);
const QRect MistakesText(104, 297, 119, 19); // inside edtMistakes' frame
const QPoint DigitsGroupFrame(7, 120);       // on grpDigs' left edge
const QPoint DigitsBoxFrame(15, 124);        // on edtDigits' left edge
const QRect CountIndicator(93, 33, 24, 16);  // cbCount's indicator and a margin

using TColours = QHash<QString, QString>; // kdeglobals: "Group/Key" -> "r,g,b"

// A palette as KDE's settings give it, which Qt reads by itself (no plugin).
TColours KdePalette(const QString& window, const QString& text, const QString& view,
                    const QString& link)
{
    TColours colours;
    for (const char* group : {"Window", "Button", "Tooltip"}) {
        colours[QString("Colors:%1/BackgroundNormal").arg(group)] = window;
        colours[QString("Colors:%1/ForegroundNormal").arg(group)] = text;
    }
    colours["Colors:View/BackgroundNormal"] = view;
    colours["Colors:View/ForegroundNormal"] = text;
    colours["Colors:View/ForegroundLink"] = link;
    colours["Colors:Selection/BackgroundNormal"] = "61,174,233";
    colours["Colors:Selection/ForegroundNormal"] = "255,255,255";
    return colours;
}

// The colour most of `area` has: what the text stands on.
QRgb Behind(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = image.pixel(area.topLeft());
    for (auto colour = counts.cbegin(); colour != counts.cend(); ++colour)
        if (colour.value() > counts.value(most))
            most = colour.key();
    return most;
}

// The pixel of `area` that contrasts most with what it stands on: the
// colour of the text (its stems are whole pixels of it).
QRgb Ink(const QImage& image, const QRect& area)
{
    const QColor behind(Behind(image, area));
    QRgb ink = behind.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ContrastRatio(QColor(image.pixel(x, y)), behind) >
                ContrastRatio(QColor(ink), behind))
                ink = image.pixel(x, y);
    return ink;
}

// Runs of columns of `area` holding ink (`strength` grey levels off what it
// stands on), split where 6 or more columns hold none (wider than a space in
// the 11 px face).
std::vector<std::pair<int, int>> InkRuns(const QImage& image, const QRect& area, int strength = 60)
{
    const int behind = qGray(Behind(image, area));
    std::vector<std::pair<int, int>> runs;
    int blank = 1000;
    for (int x = area.left(); x <= area.right(); ++x) {
        bool inked = false;
        for (int y = area.top(); y <= area.bottom() && !inked; ++y)
            inked = std::abs(qGray(image.pixel(x, y)) - behind) > strength;
        if (!inked) {
            ++blank;
            continue;
        }
        if (blank >= 6)
            runs.emplace_back(x, x);
        runs.back().second = x;
        blank = 0;
    }
    return runs;
}

QString PluginFile(const QString& folder, const QString& name)
{
    return QLibraryInfo::path(QLibraryInfo::PluginsPath) + '/' + folder + "/lib" + name + ".so";
}

} // namespace

class TestXLook : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // No theme but the one a row asks for.
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "KDE_SESSION_VERSION", "XDG_CONFIG_HOME",
              "QT_QPA_PLATFORMTHEME", "GTK_THEME", "QT_STYLE_OVERRIDE", "QT_PLUGIN_PATH"})
            qunsetenv(name);
        QVERIFY(SetNumLock(true));
    }
    void cleanup() { program.stop(); }

    void readableOnEveryPalette_data()
    {
        // "" (none), "kde", "gtk3" or "style" (a high-contrast style named by the user)
        QTest::addColumn<QByteArray>("theme");
        QTest::addColumn<TColours>("kde");
        QTest::addColumn<bool>("light");
        QTest::newRow("light, no theme") << QByteArray() << TColours() << true;
        QTest::newRow("dark KDE palette")
            << QByteArray("kde") << KdePalette("53,53,53", "238,238,236", "34,32,32", "41,128,185")
            << false;
        QTest::newRow("high-contrast KDE palette")
            << QByteArray("kde") << KdePalette("0,0,0", "255,255,255", "0,0,0", "255,255,0")
            << false;
        QTest::newRow("GTK Adwaita dark") << QByteArray("gtk3") << TColours() << false;
        QTest::newRow("high-contrast style") << QByteArray("style") << TColours() << true;
    }
    void readableOnEveryPalette()
    {
        QFETCH(QByteArray, theme);
        QFETCH(TColours, kde);
        QFETCH(bool, light);
        QTemporaryDir config;
        if (theme == "kde") {
            QFile file(config.filePath("kdeglobals"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QString group;
            for (const QString& key : kde.keys()) {
                if (key.section('/', 0, 0) != group) {
                    group = key.section('/', 0, 0);
                    file.write(QString("\n[%1]\n").arg(group).toUtf8());
                }
                file.write(QString("%1=%2\n").arg(key.section('/', 1), kde[key]).toUtf8());
            }
            file.close();
            qputenv("XDG_CURRENT_DESKTOP", "KDE");
            qputenv("KDE_SESSION_VERSION", "5");
            qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        } else if (theme == "gtk3") {
            if (!QFile::exists(PluginFile("platformthemes", "qgtk3")))
                QSKIP("Qt's GTK 3 platform theme (qt6-gtk-platformtheme) is not installed");
            qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
            qputenv("GTK_THEME", "Adwaita:dark");
        } else if (theme == "style") {
            const QByteArray plugins = qgetenv("QUELVARIN_TEST_PLUGINS");
            if (plugins.isEmpty())
                QSKIP("QUELVARIN_TEST_PLUGINS names no folder of the test's style");
            qputenv("QT_PLUGIN_PATH", plugins);
            qputenv("QT_STYLE_OVERRIDE", "QuelvarinTest-HighContrast");
        }
        QVERIFY(program.start());

        // A test without the count-down, with one mistake on the screen.
        program.key({"Tab", "Tab", "space"});
        program.click(StartButton);
        program.click(EntryBox);
        program.type("x");
        WaitPastTheFirstSecond(); // the figures' first refresh
        const auto window = [&] { return program.grab(program.windowGeometry()); };
        QTRY_VERIFY_WITH_TIMEOUT(
            QColor(Behind(window(), MistakesText)) != QColor(Ink(window(), MistakesText)), 5000);
        const QImage shown = window();
        const QColor face(Behind(shown, ScoresLink));
        QVERIFY2(light == (qGray(face.rgb()) > 128), "the palette did not reach the program");
        const QColor link(Ink(shown, ScoresLink));
        const QColor mistakes(Ink(shown, MistakesText));
        const QColor boxFace(Behind(shown, MistakesText));
        if (theme == "style") {
            // The user's style drew the boxes, and its palette's colours read.
            QCOMPARE(QColor(shown.pixel(DigitsBoxFrame + QPoint(1, 0))), QColor(255, 0, 255));
            QVERIFY2(ContrastRatio(link, face) >= 4.5,
                     qPrintable(link.name() + " on " + face.name()));
            QVERIFY2(ContrastRatio(mistakes, boxFace) >= 4.5,
                     qPrintable(mistakes.name() + " on " + boxFace.name()));
            return;
        }
        if (light) {
            QCOMPARE(link, QColor(0, 0, 255));
            QCOMPARE(mistakes, QColor(255, 0, 0));
        } else {
            QVERIFY2(ContrastRatio(link, face) >= 4.5,
                     qPrintable(link.name() + " on " + face.name()));
            QVERIFY2(ContrastRatio(mistakes, boxFace) >= 4.5,
                     qPrintable(mistakes.name() + " on " + boxFace.name()));
        }

        // The frames of a group box, an edit box and a check box are seen.
        const auto seen = [&](QPoint frame, QPoint beside) {
            return ContrastRatio(QColor(shown.pixel(frame)), QColor(shown.pixel(beside))) >= 1.5;
        };
        QVERIFY(seen(DigitsGroupFrame, DigitsGroupFrame - QPoint(3, 0)));
        QVERIFY(seen(DigitsBoxFrame, DigitsBoxFrame - QPoint(3, 0)));
        QVERIFY(seen(DigitsBoxFrame, DigitsBoxFrame + QPoint(2, 0)));
        bool indicatorEdge = false; // an upright edge of 9 pixels or more
        const QColor around(Behind(shown, CountIndicator));
        for (int x = CountIndicator.left(); x <= CountIndicator.right(); ++x) {
            int run = 0;
            for (int y = CountIndicator.top(); y <= CountIndicator.bottom(); ++y) {
                run = ContrastRatio(QColor(shown.pixel(x, y)), around) >= 1.5 ? run + 1 : 0;
                indicatorEdge = indicatorEdge || run >= 9;
            }
        }
        QVERIFY2(indicatorEdge, "the check box has no frame");
    }

    // Run with FONTCONFIG_FILE naming a configuration of the Liberation
    // fonts alone, for the program and this test both.
    void captionsInAProportionalFace()
    {
        if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
            QSKIP("run with FONTCONFIG_FILE set (ctest -R tst_XLook_Fonts)");
        QVERIFY(program.start());
        // The window is mapped before it is painted: a slow build paints later.
        // (Whether the captions came apart is checked below.)
        QImage shown;
        std::vector<std::pair<int, int>> stats;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                shown = program.grab(program.windowGeometry());
                stats = InkRuns(shown, {9, 256, 310, 13});
                return stats.size() == 3;
            },
            10000));
        const QFontMetrics metrics(PixelFont(11));
        QVERIFY(!QFontInfo(PixelFont(11)).fixedPitch());
        const auto width = [](const std::pair<int, int>& run) {
            return run.second - run.first + 1;
        };
        const auto fits = [&](const std::pair<int, int>& run, const QString& text, int extra = 0) {
            return width(run) >= metrics.horizontalAdvance(text) + extra - 3;
        };
        // The statistics' captions: three apart, none cut short.
        QCOMPARE(stats.size(), size_t(3));
        QVERIFY(fits(stats[0], "Time:"));
        QVERIFY(fits(stats[1], "Speed [digits/m]:"));
        QVERIFY(fits(stats[2], "Highest speed:"));
        // "Digits to type:", then the options' indicators and captions,
        // inside the group's frame.
        const auto digits = InkRuns(shown, {9, 24, 82, 13});
        QVERIFY(!digits.empty());
        QVERIFY(fits(digits.front(), "Digits to type:"));
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        const int indicator = fusion->pixelMetric(QStyle::PM_IndicatorWidth) + 3;
        const std::pair<int, QString> checks[] = {
            {18, "Warn num lock state"}, {34, "Count to start"}, {50, "Ask for online submit"}};
        // (The light grey frame of an indicator counts as ink here.)
        const int left = 97; // right of the drop-down list
        for (const auto& [top, text] : checks) {
            const auto runs = InkRuns(shown, {left, top, 229 - left + 1, 13}, 25);
            QVERIFY2(!runs.empty() && fits(runs.back(), text, indicator), qPrintable(text));
        }
    }

private:
    TRunningProgram program;
};

QTEST_MAIN(TestXLook)
#include "tst_XLook.moc"
