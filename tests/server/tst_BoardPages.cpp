// The pages rendered from boards and a nick's scores, with the time handed
// in: links between periods and pages, escaped nicks, the JSON forms, and
// nick pages of Polish and Czech nicks.
#include "protocol/Win1250.h"
#include "server/pages/Board.h"
#include "server/pages/BoardPage.h"
#include "server/pages/NickPage.h"
#include "server/pages/Period.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <vector>

namespace
{

// Seconds since the epoch in UTC: midnight of the date plus the time of day, so At("2027-01-03",
// 12) is that midnight plus 43200. The result of ParseDate is used unchecked, so the date has to
// be one it can parse.
std::int64_t At(const char* date, int hour = 0, int minute = 0, int second = 0)
{
    return *ParseDate(date) + hour * 3600 + minute * 60 + second;
}

StoredScore Score(std::string nick, int speed, std::int64_t postedAt, std::int64_t id)
{
    return StoredScore{std::move(nick), speed, postedAt, id};
}

// Turns a UTF-8 literal into the Windows-1250 bytes in which scores hold their nicks. The
// conversion is not checked either, so each character has to exist in that code page.
std::string W(const char* utf8)
{
    return *Win1250FromUtf8(utf8);
}

} // namespace

class TestBoardPages : public QObject
{
    Q_OBJECT

private slots:
    void boardPageLinksPeriodsPagesAndNicks();
    void boardJsonHoldsItsPage();
    void nickPagesOfPolishAndCzechNicks_data();
    void nickPagesOfPolishAndCzechNicks();
};

// Builds one day's board of 151 nicks, just enough for a second page, and looks for the markup as
// text in the rendered page 2.
void TestBoardPages::boardPageLinksPeriodsPagesAndNicks()
{
    const std::int64_t now = At("2027-01-03", 12);
    std::vector<StoredScore> scores;
    // Speeds run from 100 to 249 and the times go back only 149 seconds from noon, so all of them
    // fall on the same day. Rank r therefore has speed 250 - r: rank 101 has 149 and rank 150 has
    // 100.
    for (int i = 0; i < 150; ++i)
        scores.push_back(Score("n" + std::to_string(i), 100 + i, now - i, i + 1));
    // At 90 it is the slowest and takes rank 151, which puts the nick that needs escaping on the
    // page rendered below.
    scores.push_back(Score(W("<b>Łódź & co"), 90, now, 500));
    const Board board = BuildBoard(PeriodHolding(PeriodKind::Day, now), scores);
    const QString page = QString::fromStdString(RenderBoardPage(board, 2, now));
    QVERIFY(page.contains("<table id=\"highscores\">"));
    QVERIFY(page.contains(R"(<td class="rank">101</td>)"));
    QVERIFY(!page.contains(R"(<td class="rank">100</td>)"));
    QVERIFY(page.contains(u"&lt;b&gt;Łódź &amp; co</a>"_qs));
    // The link carries the nick as percent-encoded UTF-8, not as its Windows-1250 bytes: Ł is C5
    // 81. The nick's own ampersand becomes %26, while the one between the parameters is escaped
    // for HTML.
    QVERIFY(page.contains(
        "href=\"/morvik/highscores.pl?op=show&amp;nick=%3Cb%3E%C5%81%C3%B3d%C5%BA+%26+co\""));
    QVERIFY(page.contains(R"(<td class="speed">149</td><td class="hour">8,940</td>)") ||
            page.contains(R"(<td class="speed">100</td><td class="hour">6,000</td>)"));
    QVERIFY(page.contains("Keystrokes/h"));
    QVERIFY(page.contains(
        R"(href="/morvik/highscores.pl?op=show&amp;period=day" aria-current="page">Today)"));
    QVERIFY(page.contains(
        R"(href="/morvik/highscores.pl?op=show&amp;period=day&amp;date=2027-01-02" rel="prev">)"));
    // The link back to page 1 carries no page number, so the first page has one address only.
    QVERIFY(page.contains(
        R"(href="/morvik/highscores.pl?op=show&amp;period=day" rel="prev">Previous page)"));
    QVERIFY(page.contains("Page 2 of 2"));
    QVERIFY(page.contains("<svg"));
    QVERIFY(page.contains("<form role=\"search\""));
    QVERIFY(!page.contains("<script"));
    QVERIFY(!page.contains(" style=\""));

    // A past day links to the day after it as well.
    const Board past = BuildBoard(PeriodHolding(PeriodKind::Day, now - 2 * SecondsPerDay), scores);
    // The board is that of 2027-01-01, while every score is from 2027-01-03, so it has no rows,
    // yet its page 1 still renders.
    const QString before = QString::fromStdString(RenderBoardPage(past, 1, now));
    QVERIFY(before.contains(R"(date=2027-01-02" rel="next">)"));
    QVERIFY(before.contains("No scores in this period yet."));
}

void TestBoardPages::boardJsonHoldsItsPage()
{
    const std::int64_t now = At("2027-01-03", 12);
    // The second score is exactly one day older, so its date below differs only in the day.
    const Board board = BoardOfBests({{W("Żaba"), 400, now}, {"b", 300, now - 86400}});
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(RenderBoardJson(board, 1, now))).object();
    QCOMPARE(json["board"].toString(), "all");
    QVERIFY(json["from"].isNull());
    QCOMPARE(json["pages"].toInt(), 1);
    QCOMPARE(json["nicks"].toInt(), 2);
    const QJsonArray rows = json["rows"].toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]["rank"].toInt(), 1);
    QCOMPARE(rows[0]["nick"].toString(), u"Żaba"_qs);
    QCOMPARE(rows[0]["dpm"].toInt(), 400);
    QCOMPARE(rows[0]["digitsPerHour"].toInt(), 24000);
    QCOMPARE(rows[0]["date"].toString(), "2027-01-03T12:00:00Z");
    QCOMPARE(rows[1]["date"].toString(), "2027-01-02T12:00:00Z");
}

// Both nicks have letters outside ASCII that Windows-1250 can hold, and the Czech one has a space
// as well.
void TestBoardPages::nickPagesOfPolishAndCzechNicks_data()
{
    QTest::addColumn<QString>("nick");
    QTest::newRow("Polish") << u"Gżegżółka"_qs;
    QTest::newRow("Czech") << u"Řeřicha ťuk"_qs;
}

void TestBoardPages::nickPagesOfPolishAndCzechNicks()
{
    QFETCH(QString, nick);
    // The renderers are given the stored bytes, while the checks look for the Unicode nick, so a
    // missing or doubled conversion fails here.
    const std::string bytes = W(nick.toUtf8().constData());
    const std::int64_t now = At("2027-01-03", 12);
    const std::vector<StoredScore> all = {
        Score("rival", 500, At("2026-12-01"), 1), Score(bytes, 300, At("2026-12-20"), 2),
        Score(bytes, 350, At("2027-01-02", 8), 3), Score("slow", 100, At("2027-01-03"), 4),
        Score(bytes, 320, At("2027-01-03", 9, 30), 5)};
    // The nick's own scores out of all, still in the order they were posted.
    const std::vector<StoredScore> mine = {all[1], all[2], all[4]};
    // The nick is second of three with 350, and one of the three is slower: 1 / 3 gives the 33 %
    // expected below.
    const Board allTime = BoardOfBests({{"rival", 500, all[0].postedAt},
                                        {bytes, 350, all[2].postedAt},
                                        {"slow", 100, all[3].postedAt}});
    const Board month = BuildBoard(PeriodHolding(PeriodKind::Month, now), all);
    const Board week = BuildBoard(PeriodHolding(PeriodKind::Week, now), all);
    // The score posted at midnight exactly belongs to this day, which makes two players: the nick
    // with 320 and "slow" with 100.
    const Board day = BuildBoard(PeriodHolding(PeriodKind::Day, now), all);
    // The order matters: the JSON lists the boards in the same one, so index 0 below is all time
    // and index 3 the day.
    const CurrentBoards boards{allTime, month, week, day};

    const QString page = QString::fromStdString(RenderNickPage(bytes, mine, boards, now));
    QVERIFY(page.contains("</span> " + nick + "</h1>"));
    QVERIFY(page.contains("faster than 33 % of all players"));
    QVERIFY(page.contains(R"(<td class="rank">2 of 3</td><td class="speed">350</td>)"));
    // Today: 320 dpm, first of the day.
    QVERIFY(page.contains(R"(<td class="rank">1 of 2</td><td class="speed">320</td>)"));
    QVERIFY(page.contains(
        "2027-01-03 09:30</td><td class=\"speed\">320</td><td class=\"hour\">19,200"));
    // The newest score comes first in the list, although the scores were handed in oldest first.
    QVERIFY(page.indexOf("2027-01-03 09:30") < page.indexOf("2026-12-20 00:00"));
    QVERIFY(page.contains("<title id=\"progress-title\">Speed of " + nick + " over time</title>"));
    QVERIFY(page.contains("3 scores from 2026-12-20 to 2027-01-03"));

    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(RenderNickJson(bytes, mine, boards, now)))
            .object();
    QCOMPARE(json["nick"].toString(), nick);
    QCOMPARE(json["percentile"].toInt(), 33);
    QCOMPARE(json["scores"].toArray().size(), 3);
    QCOMPARE(json["boards"].toArray()[0].toObject()["rank"].toInt(), 2);
    QCOMPARE(json["boards"].toArray()[3].toObject()["board"].toString(), "day");

    // The page for a nick without scores shows it twice: in the message and as the value of an
    // input field.
    const QString unknown = QString::fromStdString(RenderUnknownNickPage(bytes));
    QVERIFY(unknown.contains("<strong>" + nick + "</strong>"));
    QVERIFY(unknown.contains("value=\"" + nick + "\""));
}

QTEST_GUILESS_MAIN(TestBoardPages)
#include "tst_BoardPages.moc"
