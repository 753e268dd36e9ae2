// Enter and Esc in the real program under each platform theme Qt may load
// here (the GTK 3, qt6ct and desktop-portal themes, or the one a desktop's
// XDG_CURRENT_DESKTOP brings): some themes let check boxes and the drop-down
// list take Enter as they take Space. While no test runs, Enter presses START
// from the closed list, a check box or an edit box; Space still opens the
// list and ticks a check box; during a test Enter in the entry box is a
// mistake. In the submission dialog Enter presses Submit unless the focus is
// on Cancel, Esc presses Cancel, and neither does anything while it posts.
// QUELVARIN_SCRIPT_URL is the address the program posts to.
#include "RunningProgram.h"
#include "XBell.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QPoint StartButton(279, 43);

constexpr int WaitMs = 20000;

// The file of a platform theme's plugin, empty for Qt's built-in themes.
QString ThemePlugin(const QString& theme)
{
    static const QMap<QString, QString> files{{"gtk3", "libqgtk3.so"},
                                              {"qt6ct", "libqt6ct.so"},
                                              {"xdgdesktopportal", "libqxdgdesktopportal.so"}};
    return files.contains(theme) ? QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                                       "/platformthemes/" + files.value(theme)
                                 : QString();
}

// A visible window of that name, waited for. (The program's other windows
// are not told apart by name alone while the dialog is open.)
QString WaitForWindowNamed(const QString& pattern)
{
    QString found;
    const bool shown = QTest::qWaitFor(
        [&] {
            found = Xdotool({"search", "--onlyvisible", "--name", pattern}).section(u'\n', 0, 0);
            return !found.isEmpty();
        },
        WaitMs);
    return shown ? found : QString();
}

void SetOrUnset(const char* name, const QString& value)
{
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value.toLocal8Bit());
}

} // namespace

class TestXThemeEnter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("QUELVARIN_PROGRAM"), "QUELVARIN_PROGRAM is not set");
        FScriptUrl = QUrl(qEnvironmentVariable("QUELVARIN_SCRIPT_URL"));
        QVERIFY2(FScriptUrl.port() > 0, "QUELVARIN_SCRIPT_URL names no port");
    }
    void cleanup()
    {
        FProgram.stop();
        qunsetenv("QT_QPA_PLATFORMTHEME");
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    void enterAndEscUnderTheTheme_data()
    {
        QTest::addColumn<QString>("theme");   // QT_QPA_PLATFORMTHEME, empty: Qt's choice
        QTest::addColumn<QString>("desktop"); // XDG_CURRENT_DESKTOP
        QTest::newRow("no theme") << ""
                                  << "";
        for (const QString theme : {"gtk3", "qt6ct", "xdgdesktopportal"})
            QTest::newRow(qPrintable(theme)) << theme << "";
        for (const QString desktop : {"GNOME", "XFCE", "KDE"})
            QTest::newRow(qPrintable(desktop)) << "" << desktop;
        QTest::newRow("xdgdesktopportal on GNOME") << "xdgdesktopportal"
                                                   << "GNOME";
    }
    void enterAndEscUnderTheTheme()
    {
        QFETCH(QString, theme);
        QFETCH(QString, desktop);
        const QString plugin = ThemePlugin(theme);
        if (!plugin.isEmpty() && !QFileInfo::exists(plugin))
            QSKIP(qPrintable("the platform theme " + theme + " is not installed (" + plugin +
                             " is missing)"));
        SetOrUnset("QT_QPA_PLATFORMTHEME", theme);
        SetOrUnset("XDG_CURRENT_DESKTOP", desktop);
        TBellCounter bells;
        QVERIFY(bells.watching());
        // With Num Lock off, every press of START asks first: the question
        // shows that START was pressed, and answering No changes nothing.
        QVERIFY(SetNumLock(false));
        QVERIFY2(FProgram.start(), "the main window did not appear");

        // The focus starts on the closed drop-down list.
        expectStartPressed("Return");
        if (QTest::currentTestFailed())
            return;
        // Space opens the list, Esc closes it again.
        FProgram.key({"space"});
        const QString list = FProgram.waitForOtherWindow();
        QVERIFY2(!list.isEmpty(), "Space did not open the list");
        QVERIFY(Xdotool({"getwindowname", list}) != "Warning");
        FProgram.key({"Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(list), WaitMs);

        // "Warn num lock state": Enter twice, and it stays ticked (the second
        // START asks again).
        FProgram.key({"Tab"});
        expectStartPressed("KP_Enter");
        if (QTest::currentTestFailed())
            return;
        expectStartPressed("Return");
        if (QTest::currentTestFailed())
            return;
        // Past the other two check boxes, the read-only digits box.
        FProgram.key({"Tab", "Tab", "Tab"});
        expectStartPressed("Return");
        if (QTest::currentTestFailed())
            return;

        // Space unticks "Warn num lock state" and "Count to start": START
        // then begins a test at once.
        FProgram.key({"shift+Tab", "shift+Tab", "shift+Tab", "space", "Tab", "space", "Return"});
        const QString target = FProgram.readBox(DigitsBox);
        QCOMPARE(target.size(), 50);

        // During the test Enter in the entry box is a mistake.
        const int before = bells.count();
        FProgram.click(EntryBox);
        FProgram.key({"Return", "KP_Enter"});
        QTRY_COMPARE_WITH_TIMEOUT(bells.count(), before + 2, WaitMs);
        QCOMPARE(FProgram.readBox(DigitsBox), target);

        // A new test without a mistake, for the submission dialog.
        const QString dialog = openSubmitDialog();
        QVERIFY2(!dialog.isEmpty(), "the submission dialog did not open");
        // With the nick box empty, Submit says so: from the nick box and
        // from Submit itself.
        expectNickAskedFor(dialog, "Return");
        if (QTest::currentTestFailed())
            return;
        FProgram.key({"Tab"});
        expectNickAskedFor(dialog, "KP_Enter");
        if (QTest::currentTestFailed())
            return;
        // Back in the nick box, a nick and Enter: the post begins, and
        // while it runs Enter and Esc do nothing (the server answers after
        // two seconds).
        QTcpServer server;
        QVERIFY2(listenOnTheScriptsPort(server), "the highscore script's port is taken");
        int requests = 0;
        connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++requests;
                QTimer::singleShot(2000, socket, [socket] {
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
        FProgram.key({"shift+Tab"});
        FProgram.type("Kot");
        FProgram.key({"Return"});
        QTRY_COMPARE_WITH_TIMEOUT(requests, 1, WaitMs);
        FProgram.key({"Return", "Escape", "KP_Enter"});
        // The post ends: the dialog is still there, Submit greyed out (Enter
        // in the nick box posts nothing more), and Enter on Cancel closes it.
        QTest::qWait(2500);
        QVERIFY2(FProgram.isViewable(dialog), "the dialog closed while it was posting");
        FProgram.key({"Return", "Tab", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(dialog), WaitMs);
        QCOMPARE(requests, 1);
        QCOMPARE(Xdotool({"search", "--onlyvisible", "--name", "^Warning$"}), QString());

        // Once more, for Esc.
        FProgram.stop();
        QVERIFY2(FProgram.start(), "the main window did not appear again");
        FProgram.key({"Tab", "space", "Tab", "space"}); // no question, no count-down
        const QString again = openSubmitDialog();
        QVERIFY2(!again.isEmpty(), "the submission dialog did not open again");
        FProgram.key({"Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(again), WaitMs);
    }

private:
    // Enter (`key`) presses START, which asks about Num Lock; No answers it.
    void expectStartPressed(const QString& key)
    {
        FProgram.key({key});
        const QString question = WaitForWindowNamed("^Warning$");
        QVERIFY2(!question.isEmpty(), qPrintable(key + " did not press START"));
        Xdotool({"windowfocus", "--sync", question, "key", "n"});
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(question), WaitMs);
        Xdotool({"windowfocus", "--sync", FProgram.window()});
    }

    // `key` in the dialog presses Submit, which asks for a nick; the box is
    // then closed and the dialog has the focus again.
    void expectNickAskedFor(const QString& dialog, const QString& key)
    {
        FProgram.key({key});
        const QString warning = WaitForWindowNamed("^Warning$");
        QVERIFY2(!warning.isEmpty(), qPrintable(key + " did not press Submit"));
        Xdotool({"windowfocus", "--sync", warning, "key", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(warning), WaitMs);
        Xdotool({"windowfocus", "--sync", dialog});
    }

    // START, a test typed without a mistake, Yes to the offer: the dialog.
    QString openSubmitDialog()
    {
        FProgram.click(StartButton);
        const QString target = FProgram.readBox(DigitsBox);
        if (target.size() != 50)
            return QString();
        WaitPastTheFirstSecond();
        FProgram.click(EntryBox);
        FProgram.type(target);
        const QString offer = WaitForWindowNamed("^Confirm$");
        if (offer.isEmpty())
            return QString();
        Xdotool({"windowfocus", "--sync", offer, "key", "Return"});
        const QString dialog = WaitForWindowNamed("^Submit score$");
        if (!dialog.isEmpty())
            Xdotool({"windowfocus", "--sync", dialog});
        return dialog;
    }

    // Another test of the suite may hold the port for a moment.
    bool listenOnTheScriptsPort(QTcpServer& server)
    {
        return QTest::qWaitFor(
            [&] { return server.listen(QHostAddress::LocalHost, quint16(FScriptUrl.port())); },
            WaitMs);
    }

    TRunningProgram FProgram;
    QUrl FScriptUrl;
};

QTEST_MAIN(TestXThemeEnter)
#include "tst_XThemeEnter.moc"
