// The real program on an X screen split into two monitors, one at the scale
// of 96 dpi and one at twice it: moved from one to the other during a test,
// the main window and the Num Lock question keep their size in
// device-independent pixels, and what they show stays inside them.
#include "RunningProgram.h"

#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

constexpr int ClientWidth = 327;
constexpr int ClientHeight = 343;

// Two monitors of 960 x 960 pixels side by side: 254 mm wide (96 dpi) and
// 127 mm wide (192 dpi). The screen is 1920 x 960 (with_xvfb.sh's
// QUELVARIN_XVFB_SCREEN).
const QRect Left(0, 0, 960, 960);
const QRect Right(960, 0, 960, 960);

// Places in the main window's client area (its layout at 96 dpi).
const QPoint StartButton(279, 43);
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QRect StartCaption(250, 30, 60, 26);      // "START" inside the button
const QRect ScoresLink(237, 327, 84, 13);       // "Online highscores"
const QRect DigitsText(17, 106, 293, 37);       // inside edtDigits' frame
const QRect TimeText(17, 274, 85, 17);          // inside edtTime's frame
const QRect GroupBottomRight(300, 300, 20, 21); // grpStats' corner

bool Xrandr(const QStringList& arguments)
{
    QProcess xrandr;
    xrandr.start(QStringLiteral("xrandr"), arguments);
    return xrandr.waitForFinished(20000) && xrandr.exitStatus() == QProcess::NormalExit &&
           xrandr.exitCode() == 0;
}

QRect Scaled(const QRect& place, int scale)
{
    return {place.x() * scale, place.y() * scale, place.width() * scale, place.height() * scale};
}

// Pixels of `area` in `image` far from the colour most of it has (the face
// or the box behind): text, frames, a link.
int Drawn(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb behind = 0;
    for (auto colour = counts.cbegin(); colour != counts.cend(); ++colour)
        if (colour.value() > counts.value(behind))
            behind = colour.key();
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(behind)) > 40)
                ++drawn;
    return drawn;
}

} // namespace

class TestXScreenScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(Xrandr({"--setmonitor", "LEFT", "960/254x960/254+0+0", "screen"}),
                 "xrandr cannot add a monitor (a server without RandR 1.5?)");
        QVERIFY(Xrandr({"--setmonitor", "RIGHT", "960/127x960/127+960+0", "none"}));
        QVERIFY(screenshots.isValid());
    }
    void cleanup()
    {
        program.stop();
        qunsetenv("QT_SCREEN_SCALE_FACTORS");
        qunsetenv("QT_USE_PHYSICAL_DPI");
    }

    void followsTheScaleOfItsScreen_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("scale factors by name")
            << QByteArray("QT_SCREEN_SCALE_FACTORS") << QByteArray("LEFT=1;RIGHT=2");
        QTest::newRow("physical dpi") << QByteArray("QT_USE_PHYSICAL_DPI") << QByteArray("1");
    }
    void followsTheScaleOfItsScreen()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        qputenv(variable.constData(), value);
        QVERIFY(SetNumLock(true));
        QVERIFY(program.start());
        QVERIFY(Left.contains(program.windowGeometry()));
        QCOMPARE(program.windowGeometry().size(), QSize(ClientWidth, ClientHeight));

        // A test without the count-down, then over to the other monitor.
        program.key({"Tab", "Tab", "space"});
        program.click(StartButton);
        QTRY_VERIFY(Drawn(grabWindow(1), DigitsText) > 100);
        moveTo({1100, 100});
        QTRY_COMPARE(program.windowGeometry().size(), QSize(2 * ClientWidth, 2 * ClientHeight));
        QTest::qWait(1200); // the first refresh of the figures
        QTRY_VERIFY(everythingShown(2));

        // And back.
        moveTo({100, 100});
        QTRY_COMPARE(program.windowGeometry().size(), QSize(ClientWidth, ClientHeight));
        QTRY_VERIFY(everythingShown(1));

        // A box opened on the monitor of twice the scale, then moved.
        moveTo({1100, 100});
        QTRY_COMPARE(program.windowGeometry().size(), QSize(2 * ClientWidth, 2 * ClientHeight));
        QVERIFY(SetNumLock(false));
        program.click(StartButton * 2);
        const QString box = program.waitForOtherWindow(QStringLiteral("^Warning$"));
        QVERIFY(!box.isEmpty());
        const QRect doubled = program.geometryOf(box);
        QVERIFY2(Right.contains(doubled), "the box is not on its window's monitor");
        Xdotool({"windowmove", box, "200", "200"});
        QTRY_VERIFY(program.geometryOf(box).topLeft() == QPoint(200, 200));
        QTRY_VERIFY(std::abs(2 * program.geometryOf(box).width() - doubled.width()) <= 2);
        const QRect single = program.geometryOf(box);
        QVERIFY(std::abs(2 * single.height() - doubled.height()) <= 2);
        // Its buttons are inside it: the right one ends short of its edge.
        const QImage boxImage = grab(single);
        QVERIFY(Drawn(boxImage, {single.width() - 90, single.height() - 35, 80, 25}) > 20);
        Xdotool({"windowmove", box, "1200", "200"});
        QTRY_COMPARE(program.geometryOf(box).size(), doubled.size());
    }

    // The question that offers a new best and the submission dialog, each
    // moved to the monitor of twice the scale and back.
    void submissionFollowsTheScale()
    {
        qputenv("QT_SCREEN_SCALE_FACTORS", "LEFT=1;RIGHT=2");
        QVERIFY(SetNumLock(true));
        QVERIFY(program.start());
        program.key({"Tab", "Tab", "space"});
        program.click(StartButton);
        QString digits;
        QTRY_VERIFY((digits = program.readBox(DigitsBox)).size() == 50);
        WaitPastTheFirstSecond();
        program.click(EntryBox);
        program.type(digits);

        const QString question = program.waitForOtherWindow(QStringLiteral("^Confirm$"));
        QVERIFY2(!question.isEmpty(), "no new best was offered");
        const QSize single = program.geometryOf(question).size();
        Xdotool({"windowmove", question, "1100", "200"});
        QTRY_VERIFY(std::abs(program.geometryOf(question).width() - 2 * single.width()) <= 2);
        QVERIFY(std::abs(program.geometryOf(question).height() - 2 * single.height()) <= 2);
        Xdotool({"windowfocus", "--sync", question});
        Xdotool({"key", "Return"});

        const QString dialog = program.waitForOtherWindow(QStringLiteral("^Submit score$"));
        QVERIFY2(!dialog.isEmpty(), "the submission dialog did not open");
        QCOMPARE(program.geometryOf(dialog).size(), QSize(225, 69));
        Xdotool({"windowmove", dialog, "1100", "500"});
        QTRY_COMPARE(program.geometryOf(dialog).size(), QSize(450, 138));
        // Cancel, at the bottom right, is inside it.
        const QRect onScreen = program.geometryOf(dialog);
        QVERIFY(Drawn(grab(onScreen), Scaled({144, 38, 75, 25}, 2).adjusted(6, 6, -6, -6)) > 40);
        Xdotool({"windowmove", dialog, "100", "500"});
        QTRY_COMPARE(program.geometryOf(dialog).size(), QSize(225, 69));
    }

private:
    // The main window, as the screen shows it.
    QImage grabWindow(int scale) const
    {
        const QImage window = grab(program.windowGeometry());
        if (window.size() != QSize(ClientWidth, ClientHeight) * scale)
            return QImage(QSize(ClientWidth, ClientHeight) * scale, QImage::Format_RGB32);
        return window;
    }
    QImage grab(const QRect& onScreen) const
    {
        const QString file = screenshots.filePath(QStringLiteral("screen.png"));
        QProcess import;
        import.start(QStringLiteral("import"), {"-silent", "-window", "root", file});
        if (!import.waitForFinished(20000))
            return {};
        return QImage(file).convertToFormat(QImage::Format_RGB32).copy(onScreen);
    }
    void moveTo(QPoint place) const
    {
        Xdotool({"windowmove", program.window(), QString::number(place.x()),
                 QString::number(place.y())});
    }
    // START, the link at the bottom right, the digits, the time and the
    // frame's corner of the statistics, each where the layout puts it at
    // this scale.
    bool everythingShown(int scale) const
    {
        const QImage window = grabWindow(scale);
        for (const QRect& area : {StartCaption, ScoresLink, DigitsText, TimeText, GroupBottomRight})
            if (Drawn(window, Scaled(area, scale)) < 8 * scale * scale)
                return false;
        return true;
    }

    TRunningProgram program;
    QTemporaryDir screenshots;
};

QTEST_MAIN(TestXScreenScale)
#include "tst_XScreenScale.moc"
