// Which key presses in the entry box are judged, handled by the box, or press
// START, as Qt reports them on X11 (text as produced with the modifiers held),
// with or without the keyboard map's word on AltGr.
#include "typing/KeyJudging.h"

#include <QKeyEvent>
#include <QTest>

// Builds key press events by hand and checks which role KeyRole gives each of them. role_data
// fills a table with one named row per case, and QtTest runs role once for each row, fetching the
// columns by name. The rows vary the key, the modifiers, the text carried by the event, whether
// START is the default button, and what the keyboard map says of the level keys. No window or real
// keyboard takes part, and no state passes from one row to the next. Declaring the metatype lets a
// TKeyRole be stored in a table column.
Q_DECLARE_METATYPE(TKeyRole)

class TestKeyJudging : public QObject
{
    Q_OBJECT

private slots:
    void role_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("startIsDefault");
        QTest::addColumn<TKeyRole>("role");
        // Kept as an int so that a row can also express "no answer"; role turns a negative value
        // into an empty optional.
        QTest::addColumn<int>("levelKeys"); // a TLevelKeys, or -1: the map cannot be asked

        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        using R = TKeyRole;
        QTest::newRow("digit") << int(Qt::Key_7) << none << "7" << false << R::Judge << -1;
        QTest::newRow("keypad digit")
            << int(Qt::Key_7) << int(Qt::KeypadModifier) << "7" << false << R::Judge << -1;
        QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << false << R::Judge << -1;
        QTest::newRow("space") << int(Qt::Key_Space) << none << " " << false << R::Judge << -1;
        QTest::newRow("backspace")
            << int(Qt::Key_Backspace) << none << "\b" << false << R::Judge << -1;
        QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << false << R::Judge << -1;
        QTest::newRow("enter in a test")
            << int(Qt::Key_Return) << none << "\r" << false << R::Judge << -1;
        // Same key and text as the row before; only the default state of START differs, and that
        // alone turns a judged key into a press of START.
        QTest::newRow("enter when idle")
            << int(Qt::Key_Return) << none << "\r" << true << R::PressStart << -1;
        QTest::newRow("keypad enter when idle")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << true << R::PressStart << -1;
        // Tab and Delete both carry a control character as text, as Backspace and Escape do, yet
        // they stay with the box. Having a control character is therefore not enough to be judged.
        QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t" << false << R::EditBox << -1;
        QTest::newRow("delete") << int(Qt::Key_Delete) << none << "\x7f" << false << R::EditBox
                                << -1;
        QTest::newRow("left") << int(Qt::Key_Left) << none << "" << false << R::EditBox << -1;
        QTest::newRow("ctrl+a") << int(Qt::Key_A) << ctrl << "\x01" << false << R::Judge << -1;
        QTest::newRow("ctrl+shift+z")
            << int(Qt::Key_Z) << ctrlShift << "\x1a" << false << R::Judge << -1;
        // Ctrl+digit keeps its digit as text on X11; it is no typed digit.
        QTest::newRow("ctrl+1") << int(Qt::Key_1) << ctrl << "1" << false << R::EditBox << -1;
        QTest::newRow("ctrl+0") << int(Qt::Key_0) << ctrl << "0" << false << R::EditBox << -1;
        QTest::newRow("ctrl+keypad 5") << int(Qt::Key_5) << (ctrl | int(Qt::KeypadModifier)) << "5"
                                       << false << R::EditBox << -1;
        QTest::newRow("ctrl+comma")
            << int(Qt::Key_Comma) << ctrl << "," << false << R::EditBox << -1;
        QTest::newRow("ctrl+shift+1")
            << int(Qt::Key_Exclam) << ctrlShift << "!" << false << R::EditBox << -1;
        QTest::newRow("alt+1") << int(Qt::Key_1) << int(Qt::AltModifier) << "1" << false
                               << R::EditBox << -1;
        QTest::newRow("alt+ctrl+2")
            << int(Qt::Key_2) << (ctrl | int(Qt::AltModifier)) << "2" << false << R::EditBox << -1;
        // With no word from the map, AltGr with a plain digit counts as a shortcut, while AltGr
        // with a character such as the euro sign in the next row counts as typing.
        QTest::newRow("altgr+1") << int(Qt::Key_1) << int(Qt::GroupSwitchModifier) << "1" << false
                                 << R::EditBox << -1;
        QTest::newRow("altgr+e gives a euro sign") << int(Qt::Key_E) << int(Qt::GroupSwitchModifier)
                                                   << "\u20ac" << false << R::Judge << -1;
        // The text decides here, not the key: DEL is left to the box just as for the Delete key,
        // and the ESC of the next row is judged just as for Escape.
        QTest::newRow("ctrl+8 gives DEL")
            << int(Qt::Key_8) << ctrl << "\x7f" << false << R::EditBox << -1;
        QTest::newRow("ctrl+3 gives ESC")
            << int(Qt::Key_3) << ctrl << "\x1b" << false << R::Judge << -1;

        // What the keyboard map says of AltGr decides where it can be asked.
        const int altGr = Qt::GroupSwitchModifier;
        const int used = int(TLevelKeys::Used);
        const int unused = int(TLevelKeys::Unused);
        const int notHeld = int(TLevelKeys::NotHeld);
        // The same event as in the "altgr+1" row above, which went to the box; the map's Used is
        // what makes it a typed digit.
        QTest::newRow("altgr+1 where the layout has its 1 (Lithuanian)")
            << int(Qt::Key_1) << altGr << "1" << false << R::Judge << used;
        QTest::newRow("altgr+1 on a key with no third level")
            << int(Qt::Key_1) << altGr << "1" << false << R::EditBox << unused;
        QTest::newRow("altgr+a on a key with no third level")
            << int(Qt::Key_A) << altGr << "a" << false << R::EditBox << unused;
        QTest::newRow("altgr+e gives a euro sign, by the map")
            << int(Qt::Key_E) << altGr << "\u20ac" << false << R::Judge << used;
        QTest::newRow("a digit on the fifth level (no Qt modifier)")
            << int(Qt::Key_1) << int(Qt::NoModifier) << "1" << false << R::Judge << used;
        // NotHeld outweighs the modifier in the event, so the digit is judged as if it had been
        // typed plainly.
        QTest::newRow("no level key held, whatever Qt reports")
            << int(Qt::Key_1) << altGr << "1" << false << R::Judge << notHeld;
        // Ctrl still wins when the map says Used: a level key in use does not turn a Ctrl
        // combination into typing.
        QTest::newRow("ctrl+altgr+1 is a shortcut")
            << int(Qt::Key_1) << (altGr | int(Qt::ControlModifier)) << "1" << false << R::EditBox
            << used;
        // START is pressed although the same AltGr and Unused leave a letter or digit to the box.
        QTest::newRow("enter while idle, altgr held")
            << int(Qt::Key_Return) << altGr << "\r" << true << R::PressStart << unused;
    }
    void role()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, startIsDefault);
        QFETCH(TKeyRole, role);
        QFETCH(int, levelKeys);
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        // Any negative number means that the map gave no answer; the others are cast back to the
        // TLevelKeys they were made from in role_data.
        const auto map =
            levelKeys < 0 ? std::nullopt : std::optional<TLevelKeys>(TLevelKeys(levelKeys));
        QCOMPARE(KeyRole(event, startIsDefault, map), role);
    }
};

QTEST_GUILESS_MAIN(TestKeyJudging)
#include "tst_KeyJudging.moc"
