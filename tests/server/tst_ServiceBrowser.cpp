// The table page as a real browser sees it: headless Chromium renders it and
// hands back the DOM it built.
#include "HttpExchange.h"
#include "ServiceProcess.h"

#include "protocol/Win1250.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace
{

// Runs headless Chromium on `url` with a window `width` pixels wide; its
// standard output, or empty when it failed.
QString Chromium(const QStringList& arguments, const QString& url, int width)
{
    QTemporaryDir profile;
    QProcess browser;
    browser.start(QStandardPaths::findExecutable("chromium"),
                  QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--hide-scrollbars", "--user-data-dir=" + profile.path(),
                              QString("--window-size=%1,900").arg(width)} +
                      arguments + QStringList{url});
    if (!browser.waitForFinished(120000) || browser.exitCode() != 0)
        return {};
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// A page that shows `page` in a frame exactly `width` pixels wide (Chromium's
// window is at least 500) and measures it as laid out: how far it reaches
// past the frame, and which cells wrap onto a second line or cut their text.
// The measuring runs beside the page, which itself has no script.
QByteArray MeasuringFrame(const std::string& page, int width)
{
    QString escaped = QString::fromStdString(page);
    escaped.replace('&', "&amp;").replace('"', "&quot;");
    return QString(R"(<!DOCTYPE html><html><body style="margin:0">
<iframe id="page" style="border:0;display:block;width:%1px;height:900px" srcdoc="%2"></iframe>
<pre id="fit"></pre><script>
addEventListener("load", () => {
  const doc = document.getElementById("page").contentDocument;
  const wraps = [], clipped = [];
  for (const cell of doc.querySelectorAll("th, td")) {
    const range = doc.createRange();
    range.selectNodeContents(cell);
    const tops = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
    if (tops.size > 1) wraps.push(cell.textContent);
    if (cell.scrollWidth > cell.clientWidth) clipped.push(cell.textContent);
  }
  const root = doc.documentElement;
  document.getElementById("fit").textContent = JSON.stringify({
    width: root.clientWidth, overflow: root.scrollWidth - root.clientWidth,
    wraps: wraps.join("|"), clipped: clipped.join("|"),
    margin: doc.querySelector("h1").getBoundingClientRect().left});
});
</script></body></html>
)")
        .arg(width)
        .arg(escaped)
        .toUtf8();
}

} // namespace

class TestServiceBrowser : public QObject
{
    Q_OBJECT

private slots:
    void chromiumShowsThePostedNicksAsText();
    void pagesFitPhoneAndDesktop_data();
    void pagesFitPhoneAndDesktop();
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
    const int bold = dom.indexOf(R"(">&lt;b&gt;x</a></td>)");
    const int zazolc = dom.indexOf(u"\">Zażółć gęślą</a></td>"_qs);
    const int plain = dom.indexOf(R"(">plain</a></td>)");
    QVERIFY2(bold > 0 && zazolc > bold && plain > zazolc, qPrintable(dom));
    QVERIFY(!dom.contains("<b>"));
    QVERIFY(dom.contains(R"(<td class="speed">410</td>)"));
}

void TestServiceBrowser::pagesFitPhoneAndDesktop_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("clipped"); // nicks cut short with an ellipsis
    const QString table = "/morvik/highscores.pl?op=show";
    // 15 of the widest letters do not fit beside the other columns on a phone.
    QTest::newRow("table at 390 px") << table << 390 << "Mmmmmmmmmmmmmmm";
    QTest::newRow("home at 390 px") << "/" << 390 << QString();
    QTest::newRow("table at 1280 px") << table << 1280 << QString();
    QTest::newRow("home at 1280 px") << "/" << 1280 << QString();
}

void TestServiceBrowser::pagesFitPhoneAndDesktop()
{
    QFETCH(QString, target);
    QFETCH(int, width);
    QFETCH(QString, clipped);
    QVERIFY2(!QStandardPaths::findExecutable("chromium").isEmpty(),
             "chromium is not installed (test.sh installs it)");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // A full table: three-digit ranks, the fastest speed, long nicks of 15 bytes.
    std::vector<std::pair<std::string, int>> scores = {
        {*Win1250FromUtf8("Wojciech_Łukasz"), 1000},
        {*Win1250FromUtf8("Zażółć gęślą"), 999},
        {"Mmmmmmmmmmmmmmm", 998},
        {"<b>x&amp;\"'", 997},
    };
    for (int i = 1; scores.size() < 100; ++i)
        scores.emplace_back("player" + std::to_string(i), 1 + i);
    for (const auto& [nick, speed] : scores)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);

    // The page in a frame of the width asked for, measured and photographed.
    const std::string page =
        Exchange(service.Port(), SimpleRequest("GET", target.toStdString())).body;
    QVERIFY(page.find("</html>") != std::string::npos);
    QTemporaryDir folder;
    QFile frame(folder.filePath("frame.html"));
    QVERIFY(frame.open(QIODevice::WriteOnly));
    frame.write(MeasuringFrame(page, width));
    frame.close();
    const QString frameUrl = "file://" + frame.fileName();
    const int window = std::max(width, 500);

    // A picture to look at, kept beside the test.
    const QString name = QString(QTest::currentDataTag()).replace(' ', '-');
    QDir().mkpath("screenshots");
    const QString picture = QDir::current().absoluteFilePath("screenshots/" + name + ".png");
    QFile::remove(picture);
    Chromium({"--screenshot=" + picture}, frameUrl, window);
    QVERIFY2(QFile(picture).size() > 1000, qPrintable(picture));

    const QString dom = Chromium({"--dump-dom", "--virtual-time-budget=3000"}, frameUrl, window);
    const auto found = QRegularExpression(R"(<pre id="fit">(.*?)</pre>)").match(dom);
    QVERIFY2(found.hasMatch(), qPrintable(dom));
    QString json = found.captured(1);
    json.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    const QJsonObject fit = QJsonDocument::fromJson(json.toUtf8()).object();
    QVERIFY2(!fit.isEmpty(), qPrintable(json));

    QCOMPARE(fit["width"].toInt(), width);
    QCOMPARE(fit["overflow"].toInt(), 0);         // no sideways scrolling
    QCOMPARE(fit["wraps"].toString(), QString()); // no cell on two lines
    QCOMPARE(fit["clipped"].toString(), clipped);
    QVERIFY2(fit["margin"].toDouble() >= 10, qPrintable(json)); // text off the screen's edge
}

QTEST_GUILESS_MAIN(TestServiceBrowser)
#include "tst_ServiceBrowser.moc"
