// The table page as a real browser sees it: headless Chromium renders it and
// hands back the DOM it built.
#include "HttpExchange.h"
#include "ServiceProcess.h"

#include "highscores/Win1250.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestServiceBrowser : public QObject
{
    Q_OBJECT

private slots:
    void chromiumShowsThePostedNicksAsText();
};

void TestServiceBrowser::chromiumShowsThePostedNicksAsText()
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    QVERIFY2(!chromium.isEmpty(), "chromium is not installed (test.sh installs it)");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));

    const std::string polish = *Win1250FromUtf8("Zażółć gęślą");
    for (const auto& [nick, speed] :
         {std::pair<std::string, int>{"<b>x", 410}, {polish, 390}, {"plain", 120}})
        QCOMPARE(
            Exchange(service.Port(), ProgramPost(ValidBody(nick, speed), service.Port())).status,
            200);

    QTemporaryDir profile;
    QProcess browser;
    browser.start(
        chromium,
        {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile.path(), "--dump-dom",
         QString("http://127.0.0.1:%1/morvik/highscores.pl?op=show").arg(service.Port())});
    QVERIFY2(browser.waitForFinished(120000), "chromium did not finish");
    QCOMPARE(browser.exitCode(), 0);
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());

    // Rows in order, each nick a text node: "<b>x" made no element of its own.
    const int bold = dom.indexOf(R"(<td class="nick">&lt;b&gt;x</td>)");
    const int zazolc = dom.indexOf(u"<td class=\"nick\">Zażółć gęślą</td>"_qs);
    const int plain = dom.indexOf(R"(<td class="nick">plain</td>)");
    QVERIFY2(bold > 0 && zazolc > bold && plain > zazolc, qPrintable(dom));
    QVERIFY(!dom.contains("<b>"));
    QVERIFY(dom.contains("410 dpm"));
}

QTEST_GUILESS_MAIN(TestServiceBrowser)
#include "tst_ServiceBrowser.moc"
