// What a screen reader learns of the real program, read as one reads it:
// through AT-SPI on a session bus of the test's own (dbus-run-session), and
// through what Orca itself says (its debug log's speech output). The controls'
// roles, names and states, the links' press action, one accessible application
// per process under every platform theme, and the next digit told at each
// digit of a test.
#include "AtSpi.h"
#include "Orca.h"
#include "RunningProgram.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

namespace
{

constexpr int WaitMs = 20000; // a bound for slow builds; every wait polls

const QPoint StartButton(279, 43);
const char* const Caption = "How fast can you type digits?";

std::string Std(const QString& text)
{
    return text.toStdString();
}

} // namespace

class TestXScreenReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void controlsHaveRolesNamesAndStates_data();
    void controlsHaveRolesNamesAndStates();
    void linkPressDoesWhatAClickDoes_data();
    void linkPressDoesWhatAClickDoes();
    void oneApplicationPerProcess_data();
    void oneApplicationPerProcess();
    void lightsAreNamedAfterTheCountDown();
    void nextDigitIsToldAtEachDigit();
    void dialogNickBoxIsNamedByItsLabel();
    void orcaSpeaksTheNextDigit();

private:
    // Starts the program and finds its accessible main window.
    bool startProgram();
    // The digits still to type, as the digits box holds them once a test runs.
    QString waitForDigits() const;

    TRunningProgram FProgram;
    TAccessible FApplication;
    TAccessible FWindow;
    QTemporaryDir FBrowser; // the stand-in xdg-open and what it was given
    QString FOpened;
};

void TestXScreenReader::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("QUELVARIN_PROGRAM"), "QUELVARIN_PROGRAM is not set");
    QVERIFY2(AtSpiInit(), "no accessibility bus (is the test run inside dbus-run-session?)");
    // The program speaks AT-SPI without waiting for a screen reader to ask.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("NO_AT_BRIDGE");
    QVERIFY(FBrowser.isValid());
    FOpened = FBrowser.filePath("opened");
    QFile opener(FBrowser.filePath("xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    // Also what the browser would see of GTK's bridge switch.
    opener.write(
        "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"${NO_AT_BRIDGE-unset}\" >>\"$QUELVARIN_OPENED\"\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", FBrowser.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    qputenv("QUELVARIN_OPENED", FOpened.toLocal8Bit());
    QVERIFY(SetNumLock(true));
}

void TestXScreenReader::cleanup()
{
    FProgram.stop();
    FApplication = {};
    FWindow = {};
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("XDG_CURRENT_DESKTOP");
}

bool TestXScreenReader::startProgram()
{
    if (!FProgram.start())
        return false;
    return QTest::qWaitFor(
        [&] {
            for (const TAccessible& application : ApplicationsOf(FProgram.processId())) {
                if (TAccessible window = application.find("frame", Caption)) {
                    FApplication = application;
                    FWindow = window;
                    return true;
                }
            }
            return false;
        },
        WaitMs);
}

QString TestXScreenReader::waitForDigits() const
{
    const TAccessible box = FWindow.find("text", "Digits");
    QString digits;
    const bool came = QTest::qWaitFor(
        [&] {
            digits = QString::fromStdString(box.text());
            return !digits.isEmpty();
        },
        WaitMs);
    return came ? digits : QString();
}

void TestXScreenReader::controlsHaveRolesNamesAndStates_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("focusable");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("window") << "frame" << Caption << false << false << false;
    QTest::newRow("drop-down list") << "combo box"
                                    << "Digits to type:" << true << false << false;
    QTest::newRow("warn") << "check box"
                          << "Warn num lock state" << true << false << false;
    QTest::newRow("count") << "check box"
                           << "Count to start" << true << false << false;
    QTest::newRow("ask") << "check box"
                         << "Ask for online submit" << true << false << false;
    QTest::newRow("START") << "push button"
                           << "START" << true << false << false;
    QTest::newRow("digits") << "text"
                            << "Digits" << true << false << true;
    QTest::newRow("entry") << "text"
                           << "Type here" << true << true << false;
    QTest::newRow("time") << "text"
                          << "Time:" << true << false << true;
    QTest::newRow("speed") << "text"
                           << "Speed [digits/m]:" << true << false << true;
    QTest::newRow("highest") << "text"
                             << "Highest speed:" << true << false << true;
    QTest::newRow("mistakes") << "text"
                              << "Mistakes:" << true << true << false;
    QTest::newRow("author") << "link"
                            << "Author: Orvandel" << false << false << false;
    QTest::newRow("scores") << "link"
                            << "Online highscores" << false << false << false;
    QTest::newRow("count-down") << "panel"
                                << "Count-down" << false << false << false;
    QTest::newRow("next digit") << "status bar"
                                << "Next digit" << false << false << false;
}

void TestXScreenReader::controlsHaveRolesNamesAndStates()
{
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(bool, focusable);
    QFETCH(bool, editable);
    QFETCH(bool, readOnly);
    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");

    const TAccessible control = FWindow.find(Std(role), Std(name));
    QVERIFY2(control, qPrintable(QStringLiteral("no %1 named \"%2\"").arg(role, name)));
    const std::set<std::string> states = control.states();
    QCOMPARE(states.count("focusable") == 1, focusable);
    QCOMPARE(states.count("editable") == 1, editable);
    QCOMPARE(states.count("read-only") == 1, readOnly);
}

void TestXScreenReader::linkPressDoesWhatAClickDoes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");

    const QString author = qEnvironmentVariable("QUELVARIN_AUTHOR_URL");
    const QString script = qEnvironmentVariable("QUELVARIN_SCRIPT_URL");
    QTest::newRow("author") << "Author: Orvandel" << author + "?morvik";
    QTest::newRow("scores") << "Online highscores" << script + "?op=show";
}

void TestXScreenReader::linkPressDoesWhatAClickDoes()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFile::remove(FOpened);
    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");

    const TAccessible link = FWindow.find("link", Std(name));
    QVERIFY(link);
    QVERIFY(link.doAction("Press"));
    QFile opened(FOpened);
    QTRY_VERIFY_WITH_TIMEOUT(opened.exists() && opened.size() > 0, WaitMs);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // The page, exactly as a click opens it; the browser keeps its own bridge
    // to the screen readers.
    QCOMPARE(QString::fromUtf8(opened.readAll()).trimmed(), url + QStringLiteral(" unset"));
}

void TestXScreenReader::oneApplicationPerProcess_data()
{
    QTest::addColumn<QByteArray>("theme");
    QTest::addColumn<QByteArray>("desktop");

    QTest::newRow("no theme") << QByteArray() << QByteArray();
    QTest::newRow("gtk3") << QByteArray("gtk3") << QByteArray();
    QTest::newRow("GNOME") << QByteArray() << QByteArray("GNOME");
    QTest::newRow("XFCE") << QByteArray() << QByteArray("XFCE");
}

void TestXScreenReader::oneApplicationPerProcess()
{
    QFETCH(QByteArray, theme);
    QFETCH(QByteArray, desktop);
    // GTK comes into the process with Qt's gtk3 theme, which Qt loads by
    // itself on GNOME and Xfce.
    const QString gtkTheme = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                             QStringLiteral("/platformthemes/libqgtk3.so");
    if ((theme == "gtk3" || !desktop.isEmpty()) && !QFile::exists(gtkTheme))
        QSKIP("Qt's gtk3 platform theme (qt6-gtk-platformtheme) is not installed");
    if (!theme.isEmpty())
        qputenv("QT_QPA_PLATFORMTHEME", theme);
    if (!desktop.isEmpty())
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");

    // GTK's bridge registers its application as GTK starts, before Qt's window
    // is shown; the moment is the program's start-up, already past.
    const std::vector<TAccessible> applications = ApplicationsOf(FProgram.processId());
    QCOMPARE(applications.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(applications.front().name()), QStringLiteral("Quelvarin"));
}

void TestXScreenReader::lightsAreNamedAfterTheCountDown()
{
    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");
    FProgram.click(StartButton);
    QVERIFY(!waitForDigits().isEmpty());
    // While the lights count down the program waits and answers nobody; once
    // the test has begun all three were lit in turn.
    const TAccessible panel = FWindow.find("panel", "Count-down");
    QVERIFY(panel);
    QStringList names;
    for (const TAccessible& light : panel.children()) {
        QCOMPARE(QString::fromStdString(light.role()), QStringLiteral("image"));
        names << QString::fromStdString(light.name());
    }
    QCOMPARE(names, QStringList({"Red light, lit", "Yellow light, lit", "Green light, lit"}));
}

void TestXScreenReader::nextDigitIsToldAtEachDigit()
{
    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");
    TAtSpiEvents shown("object:state-changed:showing");
    QVERIFY(shown.registered());
    const TAccessible status = FWindow.find("status bar", "Next digit");
    QVERIFY(status);

    // The notification that appears next, with the name it then has.
    const auto nextNotice = [&](QString& message) {
        return QTest::qWaitFor(
            [&] {
                while (!shown.received().empty()) {
                    const TAtSpiEvent event = shown.received().front();
                    shown.received().pop_front();
                    if (event.detail1 == 1 && event.source.role() == "notification" &&
                        event.source.parent() == status) {
                        message = QString::fromStdString(event.source.name());
                        return true;
                    }
                }
                return false;
            },
            WaitMs);
    };

    FProgram.click(StartButton);
    const QString digits = waitForDigits();
    QCOMPARE(digits.size(), 50);
    for (int i = 0; i < digits.size(); ++i) {
        QString told;
        QVERIFY2(nextNotice(told), qPrintable(QStringLiteral("digit %1 was not told").arg(i + 1)));
        QCOMPARE(told, digits.mid(i, 1));
        FProgram.type(digits.mid(i, 1));
    }
    // The last digit ends the test: nothing is left to tell, so the
    // notification goes, and none appears after it.
    bool gone = false;
    bool toldAfterTheEnd = false;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     while (!shown.received().empty()) {
                         const TAtSpiEvent event = shown.received().front();
                         shown.received().pop_front();
                         if (event.source.role() != "notification")
                             continue;
                         (event.detail1 == 1 ? toldAfterTheEnd : gone) = true;
                     }
                     return gone;
                 },
                 WaitMs),
             "the notification stayed after the last digit");
    QVERIFY(!toldAfterTheEnd);
}

void TestXScreenReader::dialogNickBoxIsNamedByItsLabel()
{
    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");
    FProgram.click(StartButton);
    const QString digits = waitForDigits();
    QCOMPARE(digits.size(), 50);
    WaitPastTheFirstSecond();
    FProgram.type(digits);
    // A best without mistakes: the question comes, and Enter (Yes) opens the dialog.
    const QString question = FProgram.waitForOtherWindow();
    QVERIFY2(!question.isEmpty(), "no question came after the last digit");
    Xdotool({"windowfocus", "--sync", question});
    Xdotool({"key", "Return"});
    TAccessible dialog;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (const TAccessible& application : ApplicationsOf(FProgram.processId()))
                         if ((dialog = application.find("dialog", "Submit score")))
                             return true;
                     return false;
                 },
                 WaitMs),
             "the dialog did not appear over AT-SPI");
    const TAccessible nick = dialog.find("text", "Nick:");
    QVERIFY2(nick, "no text box named \"Nick:\" in the dialog");
    QCOMPARE(nick.states().count("editable"), std::size_t(1));
    QCOMPARE(nick.states().count("read-only"), std::size_t(0));
    QVERIFY(dialog.find("push button", "Submit"));
    QVERIFY(dialog.find("push button", "Cancel"));
}

void TestXScreenReader::orcaSpeaksTheNextDigit()
{
    TOrca orca;
    switch (orca.start()) {
    case TOrca::TStart::Started:
        break;
    case TOrca::TStart::NotInstalled:
        QSKIP("Orca (package orca) is not installed");
    case TOrca::TStart::AnotherOrcaRuns:
        QSKIP("another Orca of this user runs on this machine, and Orca allows one");
    case TOrca::TStart::Failed:
        QFAIL(qPrintable("Orca did not start: " + orca.logTail()));
    }

    QVERIFY2(startProgram(), "the program's frame did not appear over AT-SPI");
    FProgram.click(StartButton);
    const QString digits = waitForDigits();
    QCOMPARE(digits.size(), 50);
    // Orca speaks a told digit as "7." (the key it echoes as "7 "): each one
    // is waited for after the one before.
    qsizetype heard = 0;
    for (int i = 0; i < 10; ++i) {
        const QString expected = digits.mid(i, 1) + u'.';
        QTRY_VERIFY2_WITH_TIMEOUT(
            orca.spoken().indexOf(expected, heard) >= 0,
            qPrintable(
                QStringLiteral("Orca did not say digit %1, \"%2\"").arg(i + 1).arg(digits[i])),
            WaitMs);
        heard = orca.spoken().indexOf(expected, heard) + 1;
        FProgram.type(digits.mid(i, 1));
    }
}

QTEST_MAIN(TestXScreenReader)
#include "tst_XScreenReader.moc"
