// The real program under X, driven as a user drives it: every way into the
// entry box besides a judged key, Enter while idle from wherever the focus
// was left, the highlight of the next digit, the place of the message boxes
// and a command line that must change nothing.
#include "RunningProgram.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QPoint StartButton(279, 43);
const QRect DigitsBoxRect(15, 104, 297, 41);

// The highlighted run of columns of the digits box: first column and width,
// (-1, 0) when nothing is highlighted. A column counts when any of its pixels
// has the selection colour (the highlight is taller than the digit in it).
std::pair<int, int> Highlight(const QImage& box)
{
    int first = -1;
    int width = 0;
    for (int x = 0; x < box.width(); ++x) {
        bool lit = false;
        for (int y = 0; y < box.height() && !lit; ++y) {
            const QColor pixel = box.pixelColor(x, y);
            lit = pixel.blue() - pixel.red() > 80; // the selection colour, not text
        }
        if (lit && first < 0)
            first = x;
        if (lit)
            width = x - first + 1;
        else if (first >= 0)
            break;
    }
    return {first, width};
}

bool IsFrameGrey(QRgb pixel)
{
    const int grey = qRed(pixel);
    return grey == qGreen(pixel) && grey == qBlue(pixel) && grey >= 150 && grey <= 210;
}

bool IsDark(QRgb pixel)
{
    return qGray(pixel) < 100;
}

// The share of the pixels of column `x` (rows `top` to `bottom`) or, with
// `row` set, of row `x` (columns `top` to `bottom`) that pass `test`.
template <typename Test>
double Share(const QImage& image, bool row, int x, int top, int bottom, Test test)
{
    int passed = 0;
    for (int i = top; i <= bottom; ++i)
        passed += test(row ? image.pixel(i, x) : image.pixel(x, i)) ? 1 : 0;
    return double(passed) / (bottom - top + 1);
}

// The column (or row) within two pixels of `near` that is a whole frame line
// between `top` and `bottom`; -1 when there is none.
int FrameLine(const QImage& image, bool row, int near, int top, int bottom)
{
    for (int x = near - 2; x <= near + 2; ++x) {
        if (x >= 0 && x < (row ? image.height() : image.width()) &&
            Share(image, row, x, top, bottom, IsFrameGrey) > 0.95)
            return x;
    }
    return -1;
}

struct TControl {
    const char* name;
    QRect place; // in the client area, at 96 dpi
};

// The tab stops in tab order.
const TControl TabStops[] = {
    {"cbDigits", {15, 40, 81, 21}},       {"cbWarnNumLock", {97, 16, 130, 17}},
    {"cbCount", {97, 32, 100, 17}},       {"cbAskForSubmit", {97, 48, 130, 17}},
    {"edtDigits", {15, 104, 297, 41}},    {"btnStart", {239, 14, 81, 59}},
    {"edtTyped", {15, 184, 297, 41}},     {"edtTime", {15, 272, 89, 21}},
    {"edtSpeed", {119, 272, 89, 21}},     {"edtHighest", {223, 272, 89, 21}},
    {"edtMistakes", {103, 296, 121, 21}},
};
const TControl GroupBoxes[] = {
    {"grpConf", {7, 8, 225, 65}},
    {"grpDigs", {7, 80, 313, 73}},
    {"grpYourDigits", {7, 160, 313, 73}},
    {"grpStats", {7, 240, 313, 81}},
};

QRect OnScreen(const QRect& place, double scale)
{
    return QRectF(place.x() * scale, place.y() * scale, place.width() * scale,
                  place.height() * scale)
        .toAlignedRect();
}

} // namespace

class TestRealProgram : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(SetNumLock(true));
        QVERIFY(program.start());
    }
    void cleanup() { program.stop(); }

    // During a test, nothing but a judged and accepted key puts a character
    // into the entry box: after each of these it holds the digits taken so far
    // and the next digit is still the one to type.
    void onlyAcceptedDigitsReachTheEntryBox_data()
    {
        QTest::addColumn<QStringList>("keys"); // "%d" stands for the next digit
        QTest::addColumn<int>("button");
        QTest::newRow("shift+insert") << QStringList{"shift+Insert"} << 0;
        QTest::newRow("middle click") << QStringList{} << 2;
        QTest::newRow("alt+digit") << QStringList{"alt+%d"} << 0;
        QTest::newRow("alt+shift+digit") << QStringList{"alt+shift+%d"} << 0;
        QTest::newRow("super+digit") << QStringList{"super+%d"} << 0;
        QTest::newRow("ctrl+digit") << QStringList{"ctrl+%d"} << 0;
        QTest::newRow("ctrl+shift+digit") << QStringList{"ctrl+shift+%d"} << 0;
        QTest::newRow("altgr+digit") << QStringList{"--clearmodifiers", "ISO_Level3_Shift+%d"} << 0;
        QTest::newRow("ctrl+v") << QStringList{"ctrl+v"} << 0;
        QTest::newRow("ctrl+z ctrl+y") << QStringList{"ctrl+z", "ctrl+y", "ctrl+shift+z"} << 0;
    }
    void onlyAcceptedDigitsReachTheEntryBox()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, button);
        const QString target = startWithThreeDigits();
        QCOMPARE(target.size(), 50);
        const QString next = target.mid(3, 1);
        if (!keys.isEmpty())
            program.key(keys.replaceInStrings("%d", next));
        if (button != 0)
            program.click(EntryBox, button);
        QCOMPARE(program.readBox(EntryBox), target.left(3));
        QCOMPARE(program.readBox(DigitsBox), target.mid(3));
    }

    // Every enabled action of the entry box's context menu, chosen by mouse
    // (a click on each line of the menu in turn) or by keyboard (the Menu
    // key, Down n times, Enter), with and without a selection.
    void contextMenuActionsLeaveTheEntryBoxAlone_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<bool>("selected");
        QTest::newRow("mouse, nothing selected") << true << false;
        QTest::newRow("mouse, all selected") << true << true;
        QTest::newRow("keyboard, nothing selected") << false << false;
        QTest::newRow("keyboard, all selected") << false << true;
    }
    void contextMenuActionsLeaveTheEntryBoxAlone()
    {
        QFETCH(bool, byMouse);
        QFETCH(bool, selected);
        const QString target = startWithThreeDigits();
        QCOMPARE(target.size(), 50);
        int lines = 0;
        for (int choice = 1; choice <= 12; ++choice) {
            // readBox leaves all of the box selected; End takes the selection away.
            if (!selected)
                program.key({"End"});
            QString menu;
            if (byMouse) {
                program.click(EntryBox, 3);
                menu = program.waitForOtherWindow();
                QVERIFY2(!menu.isEmpty(), "no context menu");
                const QRect area = program.geometryOf(menu);
                lines = area.height() / 8;
                if (choice > lines)
                    break;
                const QPoint line = area.topLeft() + QPoint(30, choice * 8 - 4);
                Xdotool({"mousemove", QString::number(line.x()), QString::number(line.y()), "click",
                         "1"});
            } else {
                program.key({"Menu"});
                menu = program.waitForOtherWindow();
                QVERIFY2(!menu.isEmpty(), "no context menu");
                QStringList downs;
                for (int i = 0; i < choice; ++i)
                    downs << "Down";
                program.key(downs << "Return");
            }
            // A menu still open (a separator or a greyed line was clicked)
            // closes on Esc; otherwise Esc is judged, a mistake that types nothing.
            program.key({"Escape"});
            QTRY_VERIFY(!program.isViewable(menu));
            const QString typed = program.readBox(EntryBox);
            QVERIFY2(typed == target.left(3),
                     qPrintable(QString("after choice %1: \"%2\", not \"%3\"")
                                    .arg(choice)
                                    .arg(typed, target.left(3))));
        }
        QCOMPARE(program.readBox(DigitsBox), target.mid(3));
    }

    // While no test runs START is the default button wherever the focus was
    // left: Enter presses it (seen by the Num Lock question it asks).
    void enterWhileIdlePressesStart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("tabbed past START") << "tab";
        QTest::newRow("START answered No") << "no";
        QTest::newRow("after the mistakes warning") << "warning";
        QTest::newRow("after a finished test") << "finished";
    }
    void enterWhileIdlePressesStart()
    {
        QFETCH(QString, path);
        if (path == "tab") {
            // From the digits choice: the options, the digits box, START, the entry box.
            program.key({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
        } else if (path == "no") {
            QVERIFY(SetNumLock(false));
            program.click(StartButton);
            const QString question = program.waitForOtherWindow("^Warning$");
            QVERIFY2(!question.isEmpty(), "no Num Lock question");
            Xdotool({"windowfocus", "--sync", question, "key", "n"});
            QTRY_VERIFY(!program.isViewable(question));
            Xdotool({"windowfocus", "--sync", program.window()});
            program.click(EntryBox); // then Enter in the entry box
        } else {
            // A mistake, or no offer at all: either way a box-free end but the warning.
            const QString target = runTest(path == "warning" ? "x" : "", path == "warning");
            QCOMPARE(target.size(), 50);
            if (path == "warning") {
                const QString warning = program.waitForOtherWindow("^Warning$");
                QVERIFY2(!warning.isEmpty(), "no mistakes warning");
                Xdotool({"windowfocus", "--sync", warning, "key", "Return"});
                QTRY_VERIFY(!program.isViewable(warning));
                Xdotool({"windowfocus", "--sync", program.window()});
            }
        }
        QVERIFY(SetNumLock(false));
        program.key({"Return"});
        const QString question = program.waitForOtherWindow("^Warning$");
        QVERIFY2(!question.isEmpty(), "Enter did not press START");
        QVERIFY(program.isViewable(question));
    }

    // The next digit is highlighted at the left edge of the digits box, as at
    // the start of a test, after START answered No and after the box was
    // scrolled to its end.
    void nextDigitHighlightedAtTheLeft_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("START answered No") << "no";
        QTest::newRow("digits box scrolled") << "scroll";
    }
    void nextDigitHighlightedAtTheLeft()
    {
        QFETCH(QString, path);
        program.key({"Return"});
        const QRect box = DigitsBoxRect.translated(program.windowGeometry().topLeft());
        std::pair<int, int> fresh;
        QTRY_VERIFY((fresh = Highlight(program.grab(box))).second > 0);
        QVERIFY2(fresh.first < 8, "the first digit is not at the left edge");
        const QString target = program.readBox(DigitsBox);
        QCOMPARE(target.size(), 50);
        if (path == "no") {
            program.click(EntryBox);
            program.type(target.left(2));
            QVERIFY(SetNumLock(false));
            program.click(StartButton);
            const QString question = program.waitForOtherWindow("^Warning$");
            QVERIFY2(!question.isEmpty(), "no Num Lock question");
            Xdotool({"windowfocus", "--sync", question, "key", "n"});
            QTRY_VERIFY(!program.isViewable(question));
            QCOMPARE(program.readBox(EntryBox), target.left(2)); // the test goes on
            program.key({"End"});
        } else {
            program.key({"End"}); // the caret in the digits box goes to its end
            program.click(EntryBox);
            program.type(target.left(1));
            QCOMPARE(program.readBox(EntryBox), target.left(1));
            program.key({"End"});
        }
        QTRY_COMPARE(Highlight(program.grab(box)), fresh);
    }

    // Message boxes are centred on the screen, wherever the main window is.
    void boxesCentredOnTheScreen_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("Num Lock question") << "question";
        QTest::newRow("mistakes warning") << "warning";
    }
    void boxesCentredOnTheScreen()
    {
        QFETCH(QString, box);
        program.moveTo({20, 20});
        QTRY_COMPARE(program.windowGeometry().topLeft(), QPoint(20, 20));
        if (box == "question") {
            QVERIFY(SetNumLock(false));
            program.key({"Return"});
        } else {
            QCOMPARE(runTest("x").size(), 50);
        }
        const QString shown = program.waitForOtherWindow("^Warning$");
        QVERIFY2(!shown.isEmpty(), "no box");
        const QPoint centre = program.geometryOf(shown).center();
        const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
        QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
                 qPrintable(QString("box centred at %1,%2").arg(centre.x()).arg(centre.y())));
    }

    // At 100, 125, 150 and 200 %: every frame whole, with no sliver of the
    // box's white beside it; no caption touching a frame; and every tab stop
    // showing that it has the focus.
    void looksAtEveryScale_data()
    {
        QTest::addColumn<double>("scale");
        for (const double scale : {1.0, 1.25, 1.5, 2.0})
            QTest::newRow(qPrintable(QString("%1 %").arg(scale * 100))) << scale;
    }
    void looksAtEveryScale()
    {
        QFETCH(double, scale);
        QVERIFY(program.start({}, scale));
        const QImage shot = steadyWindow();
        QVERIFY(!shot.isNull());

        // Edit boxes: four whole edges, nothing of the white outside them.
        for (const TControl& box : TabStops) {
            if (QString(box.name).startsWith("cb") || QString(box.name) == "btnStart")
                continue;
            const QRect area = OnScreen(box.place, scale);
            const int top = area.top() + 2;
            const int bottom = area.bottom() - 2;
            const int left = area.left() + 2;
            const int right = area.right() - 2;
            const int edges[] = {FrameLine(shot, false, area.left(), top, bottom),
                                 FrameLine(shot, false, area.right(), top, bottom),
                                 FrameLine(shot, true, area.top(), left, right),
                                 FrameLine(shot, true, area.bottom(), left, right)};
            for (const int edge : edges)
                QVERIFY2(edge >= 0, qPrintable(QString("%1: an edge is missing").arg(box.name)));
            const auto white = [](QRgb pixel) { return pixel == qRgb(255, 255, 255); };
            QVERIFY2(Share(shot, false, edges[1] + 1, top, bottom, white) == 0 &&
                         Share(shot, true, edges[3] + 1, left, right, white) == 0,
                     qPrintable(QString("%1: white beside the frame").arg(box.name)));
        }
        // Group boxes: left, right and bottom edges whole (the title breaks
        // the top one), and no caption in the pixels just inside them.
        for (const TControl& group : GroupBoxes) {
            const QRect area = OnScreen(group.place, scale);
            const int top = area.top() + int(12 * scale);
            const int bottom = area.bottom() - 2;
            const int left = FrameLine(shot, false, area.left(), top, bottom);
            const int right = FrameLine(shot, false, area.right(), top, bottom);
            const int base =
                FrameLine(shot, true, area.bottom(), area.left() + 2, area.right() - 2);
            QVERIFY2(left >= 0 && right >= 0 && base >= 0,
                     qPrintable(QString("%1: an edge is missing").arg(group.name)));
            const int inside = area.top() + 2;
            QVERIFY2(Share(shot, false, left + 1, inside, bottom, IsDark) == 0 &&
                         Share(shot, false, right - 1, inside, bottom, IsDark) == 0,
                     qPrintable(QString("%1: a caption touches the frame").arg(group.name)));
        }

        // The focus moves along the tab stops; each shows it has it.
        QImage before = shot;
        for (int stop = 1; stop < int(std::size(TabStops)); ++stop) {
            program.key({"Tab"});
            const QRect area = OnScreen(TabStops[stop].place, scale);
            const QRect left = OnScreen(TabStops[stop - 1].place, scale);
            QImage now;
            const bool shown = QTest::qWaitFor([&] {
                now = program.grab(program.windowGeometry());
                return now.copy(area) != before.copy(area) && now.copy(left) != before.copy(left);
            });
            QVERIFY2(shown, qPrintable(QString("no sign of the focus moving from %1 to %2")
                                           .arg(TabStops[stop - 1].name, TabStops[stop].name)));
            before = now;
        }
    }

    // The program takes no command line: Qt's own options change nothing,
    // not the platform, the title, the direction, the style or the place.
    void commandLineIgnored()
    {
        const QImage plain = steadyWindow();
        const QRect plainPlace = program.windowGeometry();
        QVERIFY(program.start({"-reverse", "-qwindowtitle", "Foo", "-style", "windows", "-geometry",
                               "200x100+0+0", "-platform", "offscreen", "-session", "x",
                               "-stylesheet", "/nonexistent", "anything"}));
        QCOMPARE(program.windowGeometry(), plainPlace);
        QCOMPARE(Xdotool({"getwindowname", program.window()}),
                 QString("How fast can you type digits?"));
        QVERIFY(!plain.isNull());
        QTRY_VERIFY(program.grab(program.windowGeometry()) == plain);
    }

private:
    // Starts a test with Enter (no count-down), reads its digits and types
    // the first three; returns the digits.
    QString startWithThreeDigits()
    {
        program.key({"Tab", "Tab", "space", "Return"}); // "Count to start" off, then START
        const QString target = program.readBox(DigitsBox);
        program.key({"ctrl+c"}); // the digits on the clipboard too, to be pasted
        program.click(EntryBox);
        program.type(target.left(3));
        return target;
    }

    // Runs a whole test with `extra` typed first; returns its digits. It
    // lasts over a second, so that its speed is above 0.
    QString runTest(const QString& extra, bool askForSubmit = true)
    {
        // "Count to start" off, "Ask for online submit" as asked, then START.
        program.key(askForSubmit ? QStringList{"Tab", "Tab", "space", "Return"}
                                 : QStringList{"Tab", "Tab", "space", "Tab", "space", "Return"});
        const QString target = program.readBox(DigitsBox);
        WaitPastTheFirstSecond();
        program.click(EntryBox);
        Xdotool({"type", "--delay", "30", extra + target});
        return target;
    }

    // The main window's pixels once two grabs in a row agree.
    QImage steadyWindow()
    {
        QImage last;
        QImage now;
        // The window has the X input focus first, so that its look is the
        // active one with the focus on the first tab stop.
        const bool focused =
            QTest::qWaitFor([&] { return Xdotool({"getwindowfocus"}) == program.window(); });
        int same = 0;
        const bool steady = focused && QTest::qWaitFor([&] {
                                last = std::exchange(now, program.grab(program.windowGeometry()));
                                same = !now.isNull() && now == last ? same + 1 : 0;
                                return same >= 3;
                            });
        return steady ? now : QImage();
    }

    TRunningProgram program;
};

QTEST_MAIN(TestRealProgram)
#include "tst_RealProgram.moc"
