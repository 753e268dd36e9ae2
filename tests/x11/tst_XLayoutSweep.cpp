// Every layout that xkeyboard-config lists, typed into one run of the real
// program under X: setxkbmap switches the layout, and the X server's own map
// (through xkbcommon) tells which key and level gives which character. Each
// key and level that gives a digit types that digit into a test; each that
// gives anything else is one mistake, with the bell; AltGr or the level-five
// key held on a key that has no such level types nothing. The variants are
// swept too where their digits lie elsewhere than their layout's.
#include "LayoutPresses.h"
#include "RunningProgram.h"
#include "XBell.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <array>
#include <clocale>
#include <deque>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QPoint StartButton(279, 43);

const QString RulesList = QStringLiteral("/usr/share/X11/xkb/rules/evdev.lst");

// The names of one section ("layout", "variant") of the rules' list, each
// with the layout a variant belongs to.
QList<std::pair<QString, QString>> Listed(const QString& section)
{
    QFile file(RulesList);
    QList<std::pair<QString, QString>> names;
    if (!file.open(QIODevice::ReadOnly))
        return names;
    bool inSection = false;
    const QRegularExpression line(QStringLiteral("^\\s+(\\S+)\\s+(?:(\\S+):)?"));
    for (const QString& text : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (text.startsWith(u'!')) {
            inSection = text == "! " + section;
            continue;
        }
        const auto match = line.match(text);
        if (inSection && match.hasMatch())
            names.append({match.captured(1), match.captured(2)});
    }
    return names;
}

bool SetLayout(const QString& layout, const QString& variant)
{
    return QProcess::execute("setxkbmap",
                             {"-layout", layout, "-variant", variant, "-option", ""}) == 0;
}

struct TComposeTableRelease {
    void operator()(xkb_compose_table* table) const { xkb_compose_table_unref(table); }
};

xcb_connection_t* Connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

class TestXLayoutSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(RulesList), qPrintable(RulesList + " is missing"));
        QVERIFY2(Connection(), "no X connection");
        std::uint16_t major = 0;
        std::uint16_t minor = 0;
        QVERIFY(xkb_x11_setup_xkb_extension(
            Connection(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, nullptr, nullptr));
        QVERIFY(FContext);
        // The compose table of the program's locale, which is this test's.
        FCompose.reset(xkb_compose_table_new_from_locale(
            FContext.get(), setlocale(LC_CTYPE, nullptr), XKB_COMPOSE_COMPILE_NO_FLAGS));
        QVERIFY2(FCompose, "no compose table for this locale");
        // A layout listed without a map (custom) is reported where it is swept.
        xkb_context_set_log_level(FContext.get(), XKB_LOG_LEVEL_CRITICAL);
        QVERIFY(SetLayout("us", ""));
        QVERIFY(SetNumLock(true));
        QVERIFY2(FProgram.start(), "the main window did not appear");
        QVERIFY(FBells.watching());
        // 200 digits to a test; no Num Lock question, count-down or offer.
        FProgram.key({"Down", "Down", "Tab", "space", "Tab", "space", "Tab", "space"});
    }
    void cleanupTestCase()
    {
        FProgram.stop();
        SetLayout("us", "");
    }

    void everyKeyAndLevel_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("variant");
        std::map<QString, QStringList> digitsOfLayout;
        for (const auto& [layout, unused] : Listed("layout")) {
            QTest::newRow(qPrintable(layout)) << layout << QString();
            const TXkbKeymap keymap = CompileLayout(FContext.get(), layout, QString());
            if (keymap)
                digitsOfLayout[layout] =
                    DigitSignature(PressesOf(keymap.get(), NumLockModifiers(keymap.get())));
        }
        for (const auto& [variant, layout] : Listed("variant")) {
            const TXkbKeymap keymap = CompileLayout(FContext.get(), layout, variant);
            if (!keymap || !digitsOfLayout.count(layout))
                continue;
            const auto digits =
                DigitSignature(PressesOf(keymap.get(), NumLockModifiers(keymap.get())));
            if (digits != digitsOfLayout[layout])
                QTest::newRow(qPrintable(layout + "(" + variant + ")")) << layout << variant;
        }
    }
    void everyKeyAndLevel()
    {
        QFETCH(QString, layout);
        QFETCH(QString, variant);
        if (!SetLayout(layout, variant))
            QSKIP(qPrintable("setxkbmap cannot load " + layout + " " + variant +
                             " (xkeyboard-config lists it without a map)"));
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(Connection());
        const TXkbKeymap keymap(xkb_x11_keymap_new_from_device(FContext.get(), Connection(), device,
                                                               XKB_KEYMAP_COMPILE_NO_FLAGS));
        QVERIFY(keymap);
        // The keypad's digits with Num Lock on, where the layout has the key.
        if (NumLockModifiers(keymap.get()) != 0)
            QVERIFY(SetNumLock(true));
        // End by its own key: xdotool would reach the symbol End on whatever
        // key and level has it first (a level of a letter key, in Neo).
        const std::uint32_t end = KeyWithSymbol(keymap.get(), XKB_KEY_End);
        QVERIFY2(end, "the layout has no End key");
        const QStringList endKey{"key", QString::number(end)};
        xkb_state* now = xkb_x11_state_new_from_device(keymap.get(), Connection(), device);
        QVERIFY(now);
        const std::uint32_t locked = xkb_state_serialize_mods(now, XKB_STATE_MODS_LOCKED);
        xkb_state_unref(now);

        const std::vector<TPress> presses = PressesOf(keymap.get(), locked, FCompose.get());
        // Each digit's presses, to be typed where the test wants that digit;
        // a press that types nothing goes where its character would be taken.
        std::array<std::deque<const TPress*>, 10> digits;
        std::array<std::deque<const TPress*>, 10> silentDigits;
        std::deque<const TPress*> others;
        std::array<const TPress*, 10> plain{};
        for (const TPress& press : presses) {
            const int digit =
                press.text.size() == 1 && press.text[0].isDigit() && press.text[0].unicode() < 0x80
                    ? press.text[0].digitValue()
                    : -1;
            if (press.kind == TPress::TKind::Digit) {
                digits[digit].push_back(&press);
                if (!plain[digit])
                    plain[digit] = &press;
            } else if (press.kind == TPress::TKind::Nothing && digit >= 0) {
                silentDigits[digit].push_back(&press);
            } else {
                others.push_back(&press);
            }
        }
        // Braille layouts, say, type no digits: their other keys are swept.
        QString missing;
        for (int digit = 0; digit < 10; ++digit)
            missing += plain[digit] ? QString() : QString::number(digit);
        if (!missing.isEmpty())
            qInfo("no key types %s here", qPrintable(missing));

        int mistakes = 0;
        const auto pending = [&] {
            bool any = !others.empty();
            for (int digit = 0; digit < 10; ++digit)
                any = any || !digits[digit].empty() || !silentDigits[digit].empty();
            return any;
        };
        while (pending()) {
            // A test: START, its digits, then presses until they run out.
            FProgram.click(StartButton);
            const QString target = FProgram.readBox(DigitsBox);
            QCOMPARE(target.size(), 200);
            QStringList keys;
            QStringList typedBy; // the press that typed each digit
            int typed = 0;
            const int bellsBefore = FBells.count();
            int expectedBells = 0;
            for (; typed < target.size() && pending(); ++typed) {
                const auto take = [&](std::deque<const TPress*>& from) {
                    const TPress* press = from.front();
                    from.pop_front();
                    keys << press->xdotool();
                    return press;
                };
                const int digit = target[typed].digitValue();
                if (!plain[digit]) {
                    // No key types this digit: the rest of the other keys,
                    // and a new test for the digits still to type.
                    while (!others.empty())
                        expectedBells += take(others)->mistakes;
                    for (int other = 0; other < 10; ++other)
                        while (!plain[other] && !silentDigits[other].empty())
                            take(silentDigits[other]);
                    break;
                }
                if (!silentDigits[digit].empty())
                    take(silentDigits[digit]);
                if (!others.empty())
                    expectedBells += take(others)->mistakes;
                const TPress* press = plain[digit];
                if (digits[digit].empty())
                    keys << press->xdotool();
                else
                    press = take(digits[digit]);
                typedBy << press->describe();
            }
            FProgram.click(EntryBox);
            Xdotool(endKey);
            Xdotool(keys);
            const QString got = FProgram.readBox(EntryBox);
            Xdotool(endKey);
            if (got != target.left(typed)) {
                int first = 0;
                while (first < got.size() && first < typed && got[first] == target[first])
                    ++first;
                QFAIL(qPrintable(QString("typed %1 of %2 digits; from digit %3 on (%4) the "
                                         "entry box holds \"%5\"")
                                     .arg(got.size())
                                     .arg(typed)
                                     .arg(first)
                                     .arg(first < typedBy.size() ? typedBy[first] : "?")
                                     .arg(got.mid(first, 10))));
            }
            QTRY_COMPARE_WITH_TIMEOUT(FBells.count() - bellsBefore, expectedBells, 10000);
            mistakes += expectedBells;
        }
        qInfo("%s: %d presses, %d of them mistakes", qPrintable(layout + " " + variant),
              int(presses.size()), mistakes);
    }

private:
    TXkbContext FContext{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    std::unique_ptr<xkb_compose_table, TComposeTableRelease> FCompose;
    TRunningProgram FProgram;
    TBellCounter FBells;
};

QTEST_MAIN(TestXLayoutSweep)
#include "tst_XLayoutSweep.moc"
