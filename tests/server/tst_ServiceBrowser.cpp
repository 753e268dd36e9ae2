// The table page as a real browser sees it: headless Chromium renders it and
// hands back the DOM it built.
#include "HttpExchange.h"
#include "ServiceProcess.h"

#include "protocol/Win1250.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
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
    // A new profile for each run keeps settings and cache from one run out of the next; it is
    // deleted when the function returns.
    QTemporaryDir profile;
    QProcess browser;
    browser.start(QStandardPaths::findExecutable("chromium"),
                  QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--hide-scrollbars", "--user-data-dir=" + profile.path(),
                              QString("--window-size=%1,900").arg(width)} +
                      arguments + QStringList{url});
    // Waits up to two minutes. A browser that is missing or cannot start also ends here, since
    // waitForFinished is then false.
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
    // The page goes into a double-quoted attribute, where just & and the quote need escaping. &
    // must come first: a"b becomes a&quot;b, while the other order would spoil it into
    // a&amp;quot;b.
    QString escaped = QString::fromStdString(page);
    escaped.replace('&', "&amp;").replace('"', "&quot;");
    // A srcdoc frame shares its parent's origin, so the script may read the page inside. Pieces of
    // text on one line share a rounded top, so a second top means a wrapped cell. The width is
    // filled in before the page because links in the page contain sequences such as %82, which a
    // later arg() would take for place markers. A page without an h1 makes the script fail and
    // leaves "fit" empty.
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

// html-validate and Lighthouse as install_web_tools (setup.sh) put them
// beside the build; empty when they are not there.
QString WebTool(const char* name)
{
    const QString tool = QString(QUELVARIN_WEB_TOOLS "/node_modules/.bin/") + name;
    // isExecutable is also false for a path that does not exist, so callers need to test just for
    // an empty string.
    return QFileInfo(tool).isExecutable() ? tool : QString();
}

// Every kind of page with something on it: 150 nicks (two pages), Polish
// and Czech among them, one with several scores.
void SeedBoards(const ServiceProcess& service)
{
    // Three speeds for one nick give its page a history to draw. The last nick holds tags, quotes
    // and a ready-made entity, which must be escaped once more to show as typed.
    std::vector<std::pair<std::string, int>> scores = {{*Win1250FromUtf8("Zażółć gęślą"), 420},
                                                       {*Win1250FromUtf8("Zażółć gęślą"), 450},
                                                       {*Win1250FromUtf8("Zażółć gęślą"), 430},
                                                       {*Win1250FromUtf8("Řeřicha ťuk"), 380},
                                                       {"<b>x&amp;\"'", 300}};
    // Speeds 100 to 249 all lie below the 300 of the slowest nick above, so those nicks lead the
    // first page. With them there are 153 nicks, which makes pages of 100 and 53.
    for (int i = 0; i < 150; ++i)
        scores.emplace_back("player" + std::to_string(i), 100 + i);
    for (const auto& [nick, speed] : scores)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);
}

} // namespace

// A missing Chromium fails the tests that call for it directly, while a missing html-validate or
// Lighthouse skips its test. Each run of a test, and so each data row, starts a service of its
// own.
class TestServiceBrowser : public QObject
{
    Q_OBJECT

private slots:
    void chromiumShowsThePostedNicksAsText();
    void pagesFitPhoneAndDesktop_data();
    void pagesFitPhoneAndDesktop();
    void everyPageKindIsValidHtml();
    void auditorsRateBoardAndNickPages_data();
    void auditorsRateBoardAndNickPages();
};

void TestServiceBrowser::chromiumShowsThePostedNicksAsText()
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    QVERIFY2(!chromium.isEmpty(), "chromium is not installed (test.sh installs it)");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));

    const std::string polish = *Win1250FromUtf8("Zażółć gęślą");
    // Listed from fastest to slowest, which is the order the rows are looked for in below.
    for (const auto& [nick, speed] :
         {std::pair<std::string, int>{"<b>x", 410}, {polish, 390}, {"plain", 120}})
        QCOMPARE(
            Exchange(service.Port(), ProgramPost(ValidBody(nick, speed), service.Port())).status,
            200);

    // Declared before the browser, so it is destroyed after it and the folder outlives the process
    // using it.
    QTemporaryDir profile;
    QProcess browser;
    // --dump-dom prints the document written back as HTML after parsing, so it shows what the
    // browser made of the page and not the bytes the service sent.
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
    // A row that is missing gives -1 and breaks the chain, so this checks presence and order
    // together; the whole DOM is printed on failure.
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
    const QString day = table + "&period=day";
    // "Zażółć gęślą" in percent-encoded UTF-8, with + for the space; the test posts this nick.
    const QString nick = table + "&nick=Za%C5%BC%C3%B3%C5%82%C4%87+g%C4%99%C5%9Bl%C4%85";
    // This nick is not posted, so the row measures the page that says so.
    const QString unknown = table + "&nick=nikt";
    // 15 of the widest letters do not fit beside the other columns on a phone.
    QTest::newRow("table at 390 px") << table << 390 << "Mmmmmmmmmmmmmmm";
    QTest::newRow("day board at 390 px") << day << 390 << "Mmmmmmmmmmmmmmm";
    QTest::newRow("nick page at 390 px") << nick << 390 << QString();
    QTest::newRow("unknown nick at 390 px") << unknown << 390 << QString();
    QTest::newRow("home at 390 px") << "/" << 390 << QString();
    // On the desktop the same long nick has room, so the expected list of clipped cells is empty.
    QTest::newRow("table at 1280 px") << table << 1280 << QString();
    QTest::newRow("day board at 1280 px") << day << 1280 << QString();
    QTest::newRow("nick page at 1280 px") << nick << 1280 << QString();
    QTest::newRow("unknown nick at 1280 px") << unknown << 1280 << QString();
    QTest::newRow("home at 1280 px") << "/" << 1280 << QString();
}

void TestServiceBrowser::pagesFitPhoneAndDesktop()
{
    QFETCH(QString, target);
    QFETCH(int, width);
    QFETCH(QString, clipped);
    // Checked first, because without the browser the test would fail later with a much less clear
    // message.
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
    // Fills up to exactly 100 scores, one full page: i runs from 1 to 96 with speeds 2 to 97, so
    // the four nicks above stay on top and the table also has one-digit speeds.
    for (int i = 1; scores.size() < 100; ++i)
        scores.emplace_back("player" + std::to_string(i), 1 + i);
    for (const auto& [nick, speed] : scores)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);

    // The page in a frame of the width asked for, measured and photographed.
    const std::string page =
        Exchange(service.Port(), SimpleRequest("GET", target.toStdString())).body;
    // The status is not checked, since the unknown nick is a 404 with a page of its own. The
    // closing tag shows that a whole page came back and not a line of text.
    QVERIFY(page.find("</html>") != std::string::npos);
    QTemporaryDir folder;
    QFile frame(folder.filePath("frame.html"));
    QVERIFY(frame.open(QIODevice::WriteOnly));
    frame.write(MeasuringFrame(page, width));
    // The file has to be closed after this, before Chromium opens it by name, or the end of the
    // page could still be in the buffer.
    frame.close();
    const QString frameUrl = "file://" + frame.fileName();
    // For 390 the window is 500 wide and the frame inside keeps its 390; for 1280 both are 1280.
    const int window = std::max(width, 500);

    // A picture to look at, kept beside the test.
    const QString name = QString(QTest::currentDataTag()).replace(' ', '-');
    // The folder is made in the working directory if it is not there yet. The row "table at 390
    // px" gives table-at-390-px.png.
    QDir().mkpath("screenshots");
    const QString picture = QDir::current().absoluteFilePath("screenshots/" + name + ".png");
    // A picture from an earlier run would otherwise pass the size check when this run produces
    // none.
    QFile::remove(picture);
    Chromium({"--screenshot=" + picture}, frameUrl, window);
    // The size of a missing file is 0. The result of the call above says nothing here, since a
    // screenshot run may print nothing even when it succeeds.
    QVERIFY2(QFile(picture).size() > 1000, qPrintable(picture));

    // A second run, because the measurements are read from the printed DOM. The virtual time
    // budget lets the page's timers and loading go on for up to 3 seconds of simulated time before
    // the dump.
    const QString dom = Chromium({"--dump-dom", "--virtual-time-budget=3000"}, frameUrl, window);
    // The dot does not match a line break, which is enough because JSON.stringify writes one line
    // here.
    const auto found = QRegularExpression(R"(<pre id="fit">(.*?)</pre>)").match(dom);
    QVERIFY2(found.hasMatch(), qPrintable(dom));
    QString json = found.captured(1);
    // Undoes the escaping of the dump. &amp; must come last: the text &lt; is dumped as &amp;lt;
    // and has to end as &lt;, not as a bare <.
    json.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    const QJsonObject fit = QJsonDocument::fromJson(json.toUtf8()).object();
    // Text that is not JSON parses to an empty object, and so does the empty "fit" left when the
    // measuring script failed.
    QVERIFY2(!fit.isEmpty(), qPrintable(json));

    // Proves that the page was laid out at the width asked for; the other numbers mean nothing if
    // it was not.
    QCOMPARE(fit["width"].toInt(), width);
    QCOMPARE(fit["overflow"].toInt(), 0);         // no sideways scrolling
    QCOMPARE(fit["wraps"].toString(), QString()); // no cell on two lines
    // Clipped cells are joined with |, so a second cut cell would change the string and fail, as
    // would a nick that is no longer cut.
    QCOMPARE(fit["clipped"].toString(), clipped);
    QVERIFY2(fit["margin"].toDouble() >= 10, qPrintable(json)); // text off the screen's edge
}

void TestServiceBrowser::everyPageKindIsValidHtml()
{
    const QString validator = WebTool("html-validate");
    if (validator.isEmpty())
        QSKIP("html-validate is not installed (test.sh installs it with npm)");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    SeedBoards(service);
    const QString script = "/morvik/highscores.pl?op=show";
    // Besides the usual boards: an empty day long past, a page past the last of the two, the nick
    // made of markup, and a nick nobody posted. Error pages have to be valid HTML as well.
    const QStringList targets = {"/",
                                 script,
                                 script + "&period=day",
                                 script + "&period=week",
                                 script + "&period=month",
                                 script + "&period=day&date=2000-01-01",
                                 script + "&page=2",
                                 script + "&page=3",
                                 script + "&nick=Za%C5%BC%C3%B3%C5%82%C4%87+g%C4%99%C5%9Bl%C4%85",
                                 script + "&nick=%3Cb%3Ex%26amp%3B%22%27",
                                 script + "&nick=nikt"};
    QTemporaryDir folder;
    QStringList files;
    for (const QString& target : targets) {
        const HttpAnswer page =
            Exchange(service.Port(), SimpleRequest("GET", target.toStdString()));
        // find gives 0 only when the body begins with the doctype; anything else is left out here
        // and limited by the count below.
        if (page.body.find("<!DOCTYPE html>") != 0)
            continue; // a plain-text answer, not a page
        // Numbered by the pages kept so far, so skipped answers leave no gaps. The file is closed
        // at the end of each round, before the validator starts.
        QFile file(folder.filePath(QString("page%1.html").arg(files.size())));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(page.body));
        files << file.fileName();
    }
    // At least 9 of the 11 targets must have given a page; otherwise the skipping above could
    // leave the validator with little or nothing to check.
    QVERIFY(files.size() >= 9);
    QFile config(folder.filePath(".htmlvalidate.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // "root" stops html-validate from looking for more settings in the folders above, so the
    // result does not depend on where the temporary folder lies.
    config.write(R"({"root": true, "extends": ["html-validate:recommended"]})");
    config.close();
    QProcess validate;
    validate.setWorkingDirectory(folder.path());
    validate.start(validator, files);
    QVERIFY(validate.waitForFinished(120000));
    // The validator exits with another code when it finds errors, and its standard output then
    // names them.
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
}

void TestServiceBrowser::auditorsRateBoardAndNickPages_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("table") << "/morvik/highscores.pl?op=show";
    QTest::newRow("week board") << "/morvik/highscores.pl?op=show&period=week";
    QTest::newRow("nick page")
        << "/morvik/highscores.pl?op=show&nick=Za%C5%BC%C3%B3%C5%82%C4%87+g%C4%99%C5%9Bl%C4%85";
}

// Lets Lighthouse load the page from the running service, then reads the scores from its JSON
// report. A failure names the category, its score and the audits that did not pass.
void TestServiceBrowser::auditorsRateBoardAndNickPages()
{
    QFETCH(QString, target);
    const QString lighthouse = WebTool("lighthouse");
    if (lighthouse.isEmpty())
        QSKIP("Lighthouse is not installed (test.sh installs it with npm)");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    SeedBoards(service);
    QTemporaryDir folder;
    const QString report = folder.filePath("report.json");
    QProcess audit;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tells Lighthouse which browser to start, so it is the same Chromium the other tests use.
    environment.insert("CHROME_PATH", QStandardPaths::findExecutable("chromium"));
    environment.insert("HOME", folder.path()); // Lighthouse keeps a little there
    audit.setProcessEnvironment(environment);
    // The port is filled in before the target, because the nick's %82 would count as a place
    // marker if it were already in the string when arg() ran again.
    audit.start(lighthouse, {QString("http://127.0.0.1:%1%2").arg(service.Port()).arg(target),
                             "--only-categories=accessibility,best-practices,seo",
                             "--chrome-flags=--headless --no-sandbox --disable-gpu",
                             "--output=json", "--output-path=" + report, "--quiet"});
    // An audit loads the page and runs many checks, so it gets three minutes, more than the
    // browser runs above.
    QVERIFY(audit.waitForFinished(180000));
    QVERIFY2(audit.exitCode() == 0, audit.readAllStandardError().constData());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject categories = result["categories"].toObject();
    for (const char* category : {"accessibility", "best-practices", "seo"}) {
        QStringList failed;
        const QJsonObject audits = result["audits"].toObject();
        // Gathers the yes-or-no audits that failed, from the whole report and not just this
        // category. The list serves the message alone; the category's score decides.
        for (auto it = audits.begin(); it != audits.end(); ++it) {
            const QJsonObject one = it.value().toObject();
            if (!one["score"].isNull() && one["score"].toDouble() < 1 &&
                one["scoreDisplayMode"].toString() == "binary")
                failed << it.key();
        }
        // Scores run from 0 to 1, so the limit of 0.95 is 95 of 100. A category missing from the
        // report reads as 0 and fails.
        const double score = categories[category].toObject()["score"].toDouble();
        QVERIFY2(
            score >= 0.95,
            qPrintable(QString("%1: %2 (%3)").arg(category).arg(score).arg(failed.join(", "))));
    }
}

// No display is needed: the test itself has no GUI, and Chromium runs headless in processes of its
// own.
QTEST_GUILESS_MAIN(TestServiceBrowser)
#include "tst_ServiceBrowser.moc"
