// A storm of 10,000 random keys typed through the X server into running tests:
// printable characters, Backspace, Esc, Enter, Tab, arrows, Home, End, Delete
// and Ctrl combinations, with the target digits mixed in. Each test must end
// with every target digit accepted in order, the entry box holding what an
// edit box would hold after those keys, and exactly one mistake and one beep
// for every key that typed a character other than the next digit.
// QUELVARIN_STORM_SEED repeats a storm; its seed is printed.
#include "highscores/SubmitFrm.h"
#include "typing/MainFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <vector>

namespace
{

constexpr int StormKeys = 10000;

// What one key does in the entry box during a test.
enum class TEffect {
    Typed,      // types `text`: judged against the next digit
    Nothing,    // reaches the box but changes nothing (Up, Down, Ctrl+1 ...)
    Left,       // caret one to the left
    Right,      // caret one to the right
    Home,       // caret to the start
    End,        // caret to the end
    Delete,     // removes the character after the caret
    TabAndBack, // Tab, Shift+Tab, End: focus leaves the box and comes back
};

struct TStormKey {
    QStringList names; // xdotool key names, sent in this order
    TEffect effect;
    QChar text;
};

std::vector<TStormKey> Printables()
{
    std::vector<TStormKey> keys;
    for (char c = 'a'; c <= 'z'; ++c) {
        keys.push_back({{QString(QChar(c))}, TEffect::Typed, QChar(c)});
        keys.push_back({{QString(QChar(c).toUpper())}, TEffect::Typed, QChar(c).toUpper()});
    }
    for (char c = '0'; c <= '9'; ++c)
        keys.push_back({{QString(QChar(c))}, TEffect::Typed, QChar(c)});
    const std::pair<const char*, char> punctuation[] = {
        {"space", ' '},        {"exclam", '!'},      {"at", '@'},          {"numbersign", '#'},
        {"dollar", '$'},       {"percent", '%'},     {"asciicircum", '^'}, {"ampersand", '&'},
        {"asterisk", '*'},     {"parenleft", '('},   {"parenright", ')'},  {"minus", '-'},
        {"underscore", '_'},   {"equal", '='},       {"plus", '+'},        {"bracketleft", '['},
        {"bracketright", ']'}, {"braceleft", '{'},   {"braceright", '}'},  {"semicolon", ';'},
        {"colon", ':'},        {"apostrophe", '\''}, {"quotedbl", '"'},    {"comma", ','},
        {"less", '<'},         {"period", '.'},      {"greater", '>'},     {"slash", '/'},
        {"question", '?'},     {"backslash", '\\'},  {"bar", '|'},         {"grave", '`'},
        {"asciitilde", '~'},
    };
    for (const auto& [name, c] : punctuation)
        keys.push_back({{name}, TEffect::Typed, QChar(c)});
    return keys;
}

std::vector<TStormKey> EditingKeys()
{
    return {
        {{"BackSpace"}, TEffect::Typed, QChar(0x08)},
        {{"Escape"}, TEffect::Typed, QChar(0x1B)},
        {{"Return"}, TEffect::Typed, QChar(0x0D)}, // START is not the default during a test
        {{"Delete"}, TEffect::Delete, {}},
        {{"Left"}, TEffect::Left, {}},
        {{"Right"}, TEffect::Right, {}},
        {{"Up"}, TEffect::Nothing, {}},
        {{"Down"}, TEffect::Nothing, {}},
        {{"Home"}, TEffect::Home, {}},
        {{"End"}, TEffect::End, {}},
    };
}

std::vector<TStormKey> CtrlCombinations()
{
    std::vector<TStormKey> keys;
    // Ctrl+letter types a control character (Ctrl+A is 0x01), which is judged.
    for (char c = 'a'; c <= 'z'; ++c)
        keys.push_back(
            {{QStringLiteral("ctrl+%1").arg(QChar(c))}, TEffect::Typed, QChar(char16_t(c & 0x1F))});
    // Ctrl+digit is no typed digit. Under X, Ctrl+2 to Ctrl+7 still make
    // control characters (NUL, ESC ... US), which are judged; Ctrl+8 makes
    // DEL, which the box ignores.
    for (const char* name : {"ctrl+0", "ctrl+1", "ctrl+8", "ctrl+9", "ctrl+comma", "ctrl+period",
                             "ctrl+minus", "ctrl+shift+1"})
        keys.push_back({{name}, TEffect::Nothing, {}});
    for (const char* name : {"ctrl+2", "ctrl+3", "ctrl+4", "ctrl+5", "ctrl+6", "ctrl+7"})
        keys.push_back({{name}, TEffect::Typed, QChar(0x1B)}); // some control character
    return keys;
}

// The entry box as an edit box keeps it: text and caret.
struct TBoxModel {
    QString text;
    qsizetype caret = 0;
};

// One test's keys and what they must leave behind.
struct TTestPlan {
    QStringList names;
    int keys = 0;
    int mistakes = 0;
    TBoxModel box;
};

TTestPlan PlanTest(const QString& target, QRandomGenerator& random)
{
    static const std::vector<TStormKey> printables = Printables();
    static const std::vector<TStormKey> editing = EditingKeys();
    static const std::vector<TStormKey> ctrl = CtrlCombinations();
    static const TStormKey tab{{"Tab", "shift+Tab", "End"}, TEffect::TabAndBack, {}};

    TTestPlan plan;
    qsizetype next = 0; // the index in `target` of the next digit to type
    while (next < target.size()) {
        TStormKey key;
        const int roll = int(random.bounded(100));
        if (roll < 40)
            key = {{QString(target[next])}, TEffect::Typed, target[next]};
        else if (roll < 65)
            key = printables[random.bounded(quint32(printables.size()))];
        else if (roll < 80)
            key = editing[random.bounded(quint32(editing.size()))];
        else if (roll < 83)
            key = tab;
        else
            key = ctrl[random.bounded(quint32(ctrl.size()))];

        plan.names << key.names;
        ++plan.keys;
        TBoxModel& box = plan.box;
        switch (key.effect) {
        case TEffect::Typed:
            if (key.text == target[next]) {
                box.text.insert(box.caret++, key.text);
                ++next;
            } else {
                ++plan.mistakes;
            }
            break;
        case TEffect::Nothing:
            break;
        case TEffect::Left:
            box.caret = std::max<qsizetype>(0, box.caret - 1);
            break;
        case TEffect::Right:
            box.caret = std::min(box.text.size(), box.caret + 1);
            break;
        case TEffect::Home:
            box.caret = 0;
            break;
        case TEffect::End:
        case TEffect::TabAndBack:
            box.caret = box.text.size();
            break;
        case TEffect::Delete:
            if (box.caret < box.text.size())
                box.text.remove(box.caret, 1);
            break;
        }
    }
    return plan;
}

} // namespace

class TestKeyStorm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TPlatform platform = SystemPlatform();
        platform.beep = [this] { ++beeps; };
        platform.warn = [](QWidget*, const QString&, const QString&) {};
        // A mistake-free best is not offered: the question is answered No.
        platform.askYesNo = [](QWidget*, const QString&, const QString&, bool) {
            return TAnswer::No;
        };
        form = std::make_unique<TfrmMain>(platform);
        submit = std::make_unique<TfrmSubmit>(
            TSubmitServices{platform, "http://127.0.0.1:9/morvik/highscores.pl", nullptr},
            form.get());
        frmSubmit = submit.get();
        form->findChild<QCheckBox*>("cbCount")->setChecked(false);
        form->findChild<QCheckBox*>("cbWarnNumLock")->setChecked(false);
        form->findChild<QComboBox*>("cbDigits")->setCurrentText("200");
        connect(digitsBox(), &QLineEdit::textChanged, this, &TestKeyStorm::digitsChanged);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QProcess focus;
        focus.start("xdotool", {"windowfocus", "--sync", QString::number(form->winId())});
        QVERIFY(focus.waitForFinished(30000));
        QTRY_VERIFY(form->isActiveWindow());
    }
    void cleanupTestCase()
    {
        frmSubmit = nullptr;
        submit.reset();
        form.reset();
    }

    void tenThousandKeys()
    {
        const QByteArray fixedSeed = qgetenv("QUELVARIN_STORM_SEED");
        const quint32 seed =
            fixedSeed.isEmpty() ? QRandomGenerator::system()->generate() : fixedSeed.toUInt();
        qInfo("storm seed %u (set QUELVARIN_STORM_SEED to repeat)", seed);
        QRandomGenerator random(seed);

        int sent = 0;
        int tests = 0;
        while (sent < StormKeys) {
            form->findChild<QPushButton*>("btnStart")->click();
            const QString target = digitsBox()->text();
            QCOMPARE(target.size(), 200);
            QVERIFY(typedBox()->hasFocus());
            accepted.clear();
            beeps = 0;

            const TTestPlan plan = PlanTest(target, random);
            QProcess xdotool;
            xdotool.start("xdotool", QStringList{"key", "--delay", "0"} + plan.names);
            QVERIFY(xdotool.waitForStarted());
            // The window keeps handling keys while xdotool sends them.
            QTRY_VERIFY_WITH_TIMEOUT(
                xdotool.state() == QProcess::NotRunning && digitsBox()->text().isEmpty(), 120000);
            QCOMPARE(xdotool.exitCode(), 0);

            QCOMPARE(accepted, target);
            QCOMPARE(typedBox()->text(), plan.box.text);
            QCOMPARE(beeps, plan.mistakes);
            QCOMPARE(form->findChild<QLineEdit*>("edtMistakes")->text(),
                     QString::number(plan.mistakes));
            QVERIFY(!form->findChild<QTimer*>("tmStats")->isActive());
            sent += plan.keys;
            ++tests;
        }
        qInfo("%d keys in %d tests", sent, tests);
    }

private:
    QLineEdit* digitsBox() { return form->findChild<QLineEdit*>("edtDigits"); }
    QLineEdit* typedBox() { return form->findChild<QLineEdit*>("edtTyped"); }

    // Every accepted digit leaves the front of the digits box.
    void digitsChanged(const QString& digits)
    {
        if (digits.size() + 1 == previousDigits.size() && previousDigits.endsWith(digits))
            accepted += previousDigits.front();
        previousDigits = digits;
    }

    int beeps = 0;
    QString accepted;
    QString previousDigits;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmSubmit> submit;
};

QTEST_MAIN(TestKeyStorm)
#include "tst_KeyStorm.moc"
