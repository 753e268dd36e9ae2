// The service's log lines: one sink takes them all, as structured lines that
// the text form renders as the log has always read.
#include "server/http/RequestLog.h"
#include "server/log/Log.h"

#include <QRegularExpression>
#include <QTest>

#include <string>
#include <vector>

namespace
{

struct Kept {
    bool stamped = false;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;
};

// Keeps every line logged while it lives.
class CapturedLog
{
public:
    CapturedLog()
        : previous_(ReplaceLogSink([this](const LogLine& line) {
              Kept kept{line.stamped, {}, RenderText(line)};
              for (const LogField& field : line.fields)
                  kept.fields.emplace_back(field.name, field.value);
              lines.push_back(std::move(kept));
          }))
    {
    }
    ~CapturedLog() { ReplaceLogSink(std::move(previous_)); }

    std::vector<Kept> lines;

private:
    LogSink previous_;
};

// The text form less its leading time.
std::string Unstamped(const std::string& text)
{
    return text.substr(text.find(' ') + 1);
}

} // namespace

class TestServiceLog : public QObject
{
    Q_OBJECT

private slots:
    void requestLines_data();
    void requestLines();
    void refusedAddsAndMessages();
};

void TestServiceLog::requestLines_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "/morvik/highscores.pl?op=show"
                           << ""
                           << "1.2.3.4 GET /morvik/highscores.pl?op=show 200 2882";
    QTest::newRow("a forged line") << "/a b\nZ 5.6.7.8 GET / 200 1"
                                   << ""
                                   << "1.2.3.4 GET /a?b?Z?5.6.7.8?GET?/?200?1 200 2882";
    QTest::newRow("none, with a note") << ""
                                       << "(3 adds refused since the last line)"
                                       << "1.2.3.4 GET - 200 2882 (3 adds refused since the last "
                                          "line)";
    QTest::newRow("too long") << QString(250, 'x') << ""
                              << "1.2.3.4 GET " + QString(200, 'x') + "... 200 2882";
}

void TestServiceLog::requestLines()
{
    QFETCH(QString, target);
    QFETCH(QString, note);
    QFETCH(QString, text);

    CapturedLog log;
    LogRequest("1.2.3.4", "GET", target.toStdString(), 200, 2882, note.toStdString());
    QCOMPARE(log.lines.size(), std::size_t(1));
    const Kept& line = log.lines.front();
    QVERIFY(line.stamped);
    QCOMPARE(QString::fromStdString(Unstamped(line.text)), text);
    // The time: 2027-01-03T16:26:12Z.
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )")
                 .match(QString::fromStdString(line.text))
                 .hasMatch(),
             line.text.c_str());
    // The fields as they were given: a structured form shows them its own way.
    QCOMPARE(line.fields.at(2).first, std::string("target"));
    QCOMPARE(line.fields.at(2).second, target.isEmpty() ? std::string("-") : target.toStdString());
    QCOMPARE(line.fields.size(), note.isEmpty() ? std::size_t(5) : std::size_t(6));
}

void TestServiceLog::refusedAddsAndMessages()
{
    CapturedLog log;
    LogRefusedAdds("2001:db8::/64", 12);
    LogMessage("stopping on SIGTERM: finishing the open requests");
    QCOMPARE(log.lines.size(), std::size_t(2));
    QCOMPARE(Unstamped(log.lines[0].text),
             std::string("2001:db8::/64 - - 429 - (12 adds refused by the rate limit, not logged "
                         "one by one)"));
    QVERIFY(!log.lines[1].stamped);
    QCOMPARE(log.lines[1].text, std::string("stopping on SIGTERM: finishing the open requests"));
}

QTEST_GUILESS_MAIN(TestServiceLog)
#include "tst_ServiceLog.moc"
