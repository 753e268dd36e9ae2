// The boards' pure pieces, with the time handed in: the periods and their
// edges in UTC, the boards built from scores (ranks, ties, pages,
// percentiles) and the query a board or nick page is asked by.
#include "protocol/Win1250.h"
#include "server/pages/Board.h"
#include "server/pages/BoardQuery.h"
#include "server/pages/Period.h"

#include <QTest>

#include <variant>
#include <vector>

namespace
{

// The date must be one ParseDate accepts: the optional is dereferenced unchecked. It gives UTC
// midnight in seconds since the epoch and the clock time is added, so At("1970-01-02", 1) is 86400
// + 3600 = 90000.
std::int64_t At(const char* date, int hour = 0, int minute = 0, int second = 0)
{
    return *ParseDate(date) + hour * 3600 + minute * 60 + second;
}

// Fills the fields in the order nick, speed, time posted, id. The id matters as much as the time:
// ties at one speed are decided by it.
StoredScore Score(std::string nick, int speed, std::int64_t postedAt, std::int64_t id)
{
    return StoredScore{std::move(nick), speed, postedAt, id};
}

} // namespace

// Makes the enum known to Qt's meta-type system, by which addColumn and QFETCH check and carry a
// column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PeriodKind)

class TestBoards : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: a slot ending in _data fills the table, then the slot without
    // the suffix runs once for each row. Renaming one without the other breaks the pair.
    void periods_data();
    void periods();
    void previousPeriods_data();
    void previousPeriods();
    void isoWeeks_data();
    void isoWeeks();
    void dates_data();
    void dates();
    void boardsTakeScoresOnTheirSideOfTheEdge_data();
    void boardsTakeScoresOnTheirSideOfTheEdge();
    void ranksTiesAndPages();
    void percentiles_data();
    void percentiles();
    void queries_data();
    void queries();
    void badQueries_data();
    void badQueries();
};

// The end is the first day after the period, not its last: the day 2027-01-03 ends at 2027-01-04.
void TestBoards::periods_data()
{
    QTest::addColumn<PeriodKind>("kind");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // 2027-01-03 is a Sunday; 2026-12-28 the Monday of its ISO week.
    QTest::newRow("day, first second")
        << PeriodKind::Day << qint64(At("2027-01-03")) << "2027-01-03"
        << "2027-01-04";
    // 23:59:59 is 86399 seconds after midnight, the last second before the exclusive end.
    QTest::newRow("day, last second")
        << PeriodKind::Day << qint64(At("2027-01-03", 23, 59, 59)) << "2027-01-03"
        << "2027-01-04";
    // Weeks run from Monday to Monday whatever the year does, so this Sunday still belongs to the
    // week begun in December.
    QTest::newRow("week across the new year")
        << PeriodKind::Week << qint64(At("2027-01-03", 23, 59, 59)) << "2026-12-28"
        << "2027-01-04";
    QTest::newRow("week, its Monday")
        << PeriodKind::Week << qint64(At("2027-01-04")) << "2027-01-04"
        << "2027-01-11";
    QTest::newRow("month, last second of December")
        << PeriodKind::Month << qint64(At("2026-12-31", 23, 59, 59)) << "2026-12-01"
        << "2027-01-01";
    // 29 February is inside only if the month is given 29 days; the row for 2027 checks the 28
    // days of a common year.
    QTest::newRow("month, leap February")
        << PeriodKind::Month << qint64(At("2028-02-29", 12)) << "2028-02-01"
        << "2028-03-01";
    QTest::newRow("month, February")
        << PeriodKind::Month << qint64(At("2027-02-28", 12)) << "2027-02-01"
        << "2027-03-01";
}

void TestBoards::periods()
{
    QFETCH(PeriodKind, kind);
    QFETCH(qint64, time);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const Period period = PeriodHolding(kind, time);
    // DateText gives the date alone, so these two comparisons would not notice an edge that is
    // some hours off; the remainder check below does, for the start.
    QCOMPARE(QString::fromStdString(DateText(period.start)), start);
    QCOMPARE(QString::fromStdString(DateText(period.end)), end);
    QCOMPARE(period.start % SecondsPerDay, 0);
    // A period is half open: its start belongs to it and its end does not, so neighbouring periods
    // never share a second. The last two checks try the first second on either outer side.
    QVERIFY(Holds(period, time));
    QVERIFY(!Holds(period, period.end));
    QVERIFY(!Holds(period, period.start - 1));
}

// The end expected of the previous period is the start of the one holding the date, so no gap is
// left between them.
void TestBoards::previousPeriods_data()
{
    QTest::addColumn<PeriodKind>("kind");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("previousStart");
    QTest::addColumn<QString>("previousEnd");
    QTest::newRow("day before the new year") << PeriodKind::Day << "2027-01-01"
                                             << "2026-12-31"
                                             << "2027-01-01";
    QTest::newRow("day before 1 March of a leap year") << PeriodKind::Day << "2028-03-01"
                                                       << "2028-02-29"
                                                       << "2028-03-01";
    QTest::newRow("week before") << PeriodKind::Week << "2027-01-06"
                                 << "2026-12-28"
                                 << "2027-01-04";
    QTest::newRow("month before January") << PeriodKind::Month << "2027-01-15"
                                          << "2026-12-01"
                                          << "2027-01-01";
    // Months differ in length, so stepping back by a fixed number of days fails: 31 days before
    // 2027-03-01 is 2027-01-29, not 2027-02-01.
    QTest::newRow("month before March") << PeriodKind::Month << "2027-03-31"
                                        << "2027-02-01"
                                        << "2027-03-01";
}

void TestBoards::previousPeriods()
{
    QFETCH(PeriodKind, kind);
    QFETCH(QString, date);
    QFETCH(QString, previousStart);
    QFETCH(QString, previousEnd);
    // PreviousPeriod takes a period, not a time, so the one holding noon of the date is found
    // first. For 2027-01-06 that is the week from 2027-01-04, and the step back gives 2026-12-28.
    const Period previous = PreviousPeriod(PeriodHolding(kind, At(qPrintable(date), 12)));
    QCOMPARE(previous.kind, kind);
    QCOMPARE(QString::fromStdString(DateText(previous.start)), previousStart);
    QCOMPARE(QString::fromStdString(DateText(previous.end)), previousEnd);
}

// An ISO week belongs to the year that holds its Thursday, so the year expected may differ from
// the year of the date.
void TestBoards::isoWeeks_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("week");
    // The Thursday of this week is 2026-12-31, which makes it the last week of 2026 although the
    // Sunday lies in January.
    QTest::newRow("Sunday of week 53") << "2027-01-03" << 2026 << 53;
    QTest::newRow("Monday of week 1") << "2027-01-04" << 2027 << 1;
    // A Monday whose Thursday is 2025-01-02, so the week already counts as the first of 2025.
    QTest::newRow("31 December in week 1") << "2024-12-30" << 2025 << 1;
    // The Monday of this week is 1969-12-29, before time zero, so a calculation that goes by the
    // Monday meets negative seconds here.
    QTest::newRow("epoch, a Thursday") << "1970-01-01" << 1970 << 1;
}

void TestBoards::isoWeeks()
{
    QFETCH(QString, date);
    QFETCH(int, year);
    QFETCH(int, week);
    // Mid-afternoon rather than midnight, to show that the time of day does not move the week.
    const IsoWeek iso = IsoWeekOf(At(qPrintable(date), 15));
    QCOMPARE(iso.year, year);
    QCOMPARE(iso.week, week);
}

// The one form taken is four digits, two and two with dashes between, naming a day that exists and
// is not before 1970-01-01.
void TestBoards::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("a day") << "2027-01-03" << true;
    QTest::newRow("29 February, leap year") << "2028-02-29" << true;
    // The shape is right here and in the next three rows; only a check against the calendar
    // refuses them.
    QTest::newRow("29 February, common year") << "2027-02-29" << false;
    QTest::newRow("31 April") << "2027-04-31" << false;
    QTest::newRow("month 13") << "2027-13-01" << false;
    QTest::newRow("day 0") << "2027-01-00" << false;
    QTest::newRow("before the epoch") << "1969-12-31" << false;
    QTest::newRow("no leading zeros") << "2027-1-3" << false;
    QTest::newRow("slashes") << "2027/01/03" << false;
    // Ten characters with both dashes in place, so checking length and separators is not enough:
    // each other place must hold a digit.
    QTest::newRow("sign") << "+027-01-03" << false;
    QTest::newRow("trailing") << "2027-01-03x" << false;
    QTest::newRow("empty") << "" << false;
}

void TestBoards::dates()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto parsed = ParseDate(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    // Only a valid row has a value to dereference. Writing it back must give the same text, which
    // also shows that the right day was read and not merely some day.
    if (valid)
        QCOMPARE(QString::fromStdString(DateText(*parsed)), text);
}

void TestBoards::boardsTakeScoresOnTheirSideOfTheEdge_data()
{
    QTest::addColumn<PeriodKind>("kind");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("expected"); // the nicks on the board, best first
    // "in" is just inside each edge, "out" one second outside it.
    QTest::newRow("day") << PeriodKind::Day << qint64(At("2027-01-03", 12)) << "in-last,in-first";
    // This week runs from 2026-12-28 to 2027-01-04, so the extra score of 2026-12-28 05:00 falls
    // inside it and, at 200, comes last.
    QTest::newRow("week") << PeriodKind::Week << qint64(At("2026-12-30"))
                          << "in-last,in-first,week";
    QTest::newRow("month") << PeriodKind::Month << qint64(At("2027-01-20"))
                           << "in-last,in-first,month";
}

void TestBoards::boardsTakeScoresOnTheirSideOfTheEdge()
{
    QFETCH(PeriodKind, kind);
    QFETCH(qint64, now);
    QFETCH(QString, expected);
    // The scores below are placed by the edges of this period, so the same four serve a day, a
    // week and a month.
    const Period period = PeriodHolding(kind, now);
    // The two outside scores are the fastest at 900: if either were let in, it would lead the
    // board and the comparison would fail.
    std::vector<StoredScore> scores = {
        Score("out-before", 900, period.start - 1, 1),
        Score("in-first", 300, period.start, 2),
        Score("in-last", 400, period.end - 1, 3),
        Score("out-after", 900, period.end, 4),
    };
    // Inside the week of 2026-12-30 and the month of January, outside its day.
    if (kind == PeriodKind::Week)
        scores.push_back(Score("week", 200, At("2026-12-28", 5), 5));
    if (kind == PeriodKind::Month)
        scores.push_back(Score("month", 200, At("2027-01-05", 5), 5));
    // The scores go in neither filtered nor sorted by speed; BuildBoard has to do both.
    const Board board = BuildBoard(period, scores);
    QStringList nicks;
    for (const RankedScore& row : board.rows)
        nicks << QString::fromStdString(row.nick);
    QCOMPARE(nicks.join(','), expected);
    // The time of the newest score that counted, "in-last". "out-after" is one second newer but
    // must not move it.
    QCOMPARE(board.lastModified, period.end - 1);
}

void TestBoards::ranksTiesAndPages()
{
    const std::int64_t day = At("2027-01-03");
    std::vector<StoredScore> scores;
    // 250 nicks at 100 to 349 dpm, then a second, slower score of each, and
    // two ties: "tie-late" was stored after "tie-early" at the same speed.
    for (int i = 0; i < 250; ++i)
        scores.push_back(Score("n" + std::to_string(i), 100 + i, day + i, i + 1));
    // These come 1000 seconds after the first scores and are slower than all of them, so they must
    // neither add rows nor replace a best.
    for (int i = 0; i < 250; ++i)
        scores.push_back(Score("n" + std::to_string(i), 50, day + 1000 + i, 1000 + i));
    // Stored later means the higher id, 3000 against 2999. This score has the earlier time and
    // comes first in the vector, so neither of those can be what breaks the tie.
    scores.push_back(Score("tie-late", 200, day + 10, 3000));
    scores.push_back(Score("tie-early", 200, day + 20, 2999));
    const Board board = BuildBoard(PeriodHolding(PeriodKind::Day, day), scores);
    // One row a nick: 250 numbered nicks and the two tied ones, out of 502 scores.
    QCOMPARE(board.rows.size(), std::size_t(252));
    // 252 rows at 100 a page fill two pages and leave 52 for the third.
    QCOMPARE(PageCount(board), std::size_t(3));
    QCOMPARE(PageRows(board, 1).size(), RowsPerPage);
    QCOMPARE(PageRows(board, 3).size(), std::size_t(52));
    // Pages count from 1. A number past the end or 0 gives no rows; for 0, taking one off an
    // unsigned number would wrap round.
    QVERIFY(PageRows(board, 4).empty());
    QVERIFY(PageRows(board, 0).empty());
    QCOMPARE(PageRows(board, 1).front().nick, std::string("n249"));
    // Down to rank 150 the nick at rank r is n(250 - r), so rank 101, the first of page 2, is
    // n149.
    QCOMPARE(PageRows(board, 2).front().nick, std::string("n149"));
    // n100 (200 dpm, id 101) was stored first of the three at 200 dpm.
    QCOMPARE(*RankOf(board, "n100"), std::size_t(150));
    QCOMPARE(*RankOf(board, "tie-early"), std::size_t(151));
    QCOMPARE(*RankOf(board, "tie-late"), std::size_t(152));
    QCOMPARE(board.rows[0].speed, 349); // the best, not the later slower score
    QVERIFY(!RankOf(board, "nobody"));
    // An empty board still counts one page, so page 1 exists on it.
    QCOMPARE(PageCount(BuildBoard(PeriodHolding(PeriodKind::Day, day), {})), std::size_t(1));
}

// The figure is the share of bests strictly slower than the speed, over all bests. For 400 that is
// 4 of 5, or 80.
void TestBoards::percentiles_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("percent");
    // Bests 100, 200, 200, 300 and 400.
    QTest::newRow("fastest") << 400 << 80;
    // Only the 100 is slower, 1 of 5; the equal 200s do not count as beaten.
    QTest::newRow("tied with another") << 200 << 20;
    QTest::newRow("slowest") << 100 << 0;
    // The speed need not be on the board: all 5 bests are slower, so this reaches 100, which no
    // speed on the board can.
    QTest::newRow("faster than all") << 500 << 100;
}

void TestBoards::percentiles()
{
    QFETCH(int, speed);
    QFETCH(int, percent);
    // Given as bests, one row a nick and fastest first, so no period or choice among scores plays
    // a part.
    const Board board =
        BoardOfBests({{"a", 400, 1}, {"b", 300, 1}, {"c", 200, 1}, {"d", 200, 2}, {"e", 100, 1}});
    QCOMPARE(PercentFasterThan(board, speed), percent);
}

// An empty date or nick in a row stands for one the query does not give. The period travels as an
// int and is compared as one.
void TestBoards::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("period");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("nick"); // UTF-8 of the Windows-1250 bytes looked for
    // What is left out takes its default: all time, page 1, HTML and no nick.
    QTest::newRow("the table") << "op=show" << int(PeriodKind::All) << "" << 1 << false << "";
    // Parameters with unknown names are passed over, whereas a known name with a bad value is
    // refused, as the rows of badQueries show.
    QTest::newRow("trackers ignored")
        << "utm_source=x&op=show&fbclid=y" << int(PeriodKind::All) << "" << 1 << false << "";
    QTest::newRow("a day's board, page 3, as JSON")
        << "op=show&period=day&date=2027-01-02&page=3&format=json" << int(PeriodKind::Day)
        << "2027-01-02" << 3 << true << "";
    QTest::newRow("week") << "op=show&period=week" << int(PeriodKind::Week) << "" << 1 << false
                          << "";
    QTest::newRow("html named") << "op=show&format=html" << int(PeriodKind::All) << "" << 1 << false
                                << "";
    // The query carries percent-encoded UTF-8 while the parsed nick holds Windows-1250: %C5%BC,
    // two bytes for ż, becomes one byte.
    QTest::newRow("Polish nick, + for a space")
        << "op=show&nick=Za%C5%BC%C3%B3%C5%82%C4%87+g%C4%99%C5%9Bl%C4%85" << int(PeriodKind::All)
        << "" << 1 << false << u"Zażółć gęślą"_qs;
    QTest::newRow("Czech nick, %20 for a space")
        << "op=show&nick=%C5%BDlu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88" << int(PeriodKind::All)
        << "" << 1 << false << u"Žluťoučký kůň"_qs;
}

void TestBoards::queries()
{
    QFETCH(QString, query);
    QFETCH(int, period);
    QFETCH(QString, date);
    QFETCH(int, page);
    QFETCH(bool, json);
    QFETCH(QString, nick);
    const auto parsed = ParseBoardQuery(query.toStdString());
    // QVERIFY2 leaves the test when it fails, so the std::get below is reached only with a query
    // in hand. On failure the parser's own reason is printed.
    QVERIFY2(std::holds_alternative<BoardQuery>(parsed),
             std::holds_alternative<QueryFault>(parsed)
                 ? std::get<QueryFault>(parsed).reason.c_str()
                 : "");
    const BoardQuery& board = std::get<BoardQuery>(parsed);
    QCOMPARE(int(board.period), period);
    // An absent date becomes a null QString, which compares equal to the empty text of the table.
    QCOMPARE(board.date ? QString::fromStdString(DateText(*board.date)) : QString(), date);
    QCOMPARE(board.page, std::size_t(page));
    QCOMPARE(board.format == PageFormat::Json, json);
    QCOMPARE(board.nick ? QString::fromStdString(Utf8FromWin1250(*board.nick)) : QString(), nick);
    // The links of the pages write a nick the way it is read back.
    if (board.nick) {
        // NickQueryValue must escape all that the parser would read otherwise, such as the space,
        // since its result goes straight into the query.
        const auto again = ParseBoardQuery("op=show&nick=" + NickQueryValue(*board.nick));
        QCOMPARE(*std::get<BoardQuery>(again).nick, *board.nick);
    }
}

void TestBoards::badQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("reason"); // a word the reason holds
    QTest::newRow("no op") << "period=day"
                           << "op=show";
    QTest::newRow("bad op") << "op=list"
                            << "op=show";
    QTest::newRow("op twice") << "op=show&op=show"
                              << "twice";
    QTest::newRow("unknown period") << "op=show&period=year"
                                    << "period";
    QTest::newRow("period twice") << "op=show&period=day&period=day"
                                  << "twice";
    // An empty value is a bad value, not the same as leaving the parameter out.
    QTest::newRow("empty period") << "op=show&period="
                                  << "period";
    // The form of a date, but February has no 30th day.
    QTest::newRow("bad date") << "op=show&period=day&date=2027-02-30"
                              << "date";
    // A date only picks which day, week or month is meant, so without a period it is refused
    // rather than ignored.
    QTest::newRow("date without a period") << "op=show&date=2027-01-03"
                                           << "period";
    // Repeating a parameter is refused even when both values agree, so no rule is needed for which
    // one wins.
    QTest::newRow("date twice") << "op=show&period=day&date=2027-01-03&date=2027-01-03"
                                << "twice";
    QTest::newRow("page 0") << "op=show&page=0"
                            << "page";
    QTest::newRow("page with a leading zero") << "op=show&page=01"
                                              << "page";
    QTest::newRow("negative page") << "op=show&page=-1"
                                   << "page";
    // Twenty digits, above the 18446744073709551615 a 64-bit unsigned number can hold; it must be
    // refused, not wrapped to some smaller page.
    QTest::newRow("huge page") << "op=show&page=99999999999999999999"
                               << "page";
    QTest::newRow("page twice") << "op=show&page=1&page=2"
                                << "twice";
    QTest::newRow("unknown format") << "op=show&format=xml"
                                    << "format";
    QTest::newRow("format twice") << "op=show&format=json&format=json"
                                  << "twice";
    // In Windows-1250 this byte is é, but in UTF-8 it opens a sequence of three bytes and nothing
    // follows.
    QTest::newRow("nick not UTF-8") << "op=show&nick=%E9"
                                    << "UTF-8";
    // Well-formed UTF-8 for U+2603, a character Windows-1250 lacks; the reason names UTF-8 here
    // too.
    QTest::newRow("nick outside Windows-1250") << "op=show&nick=%E2%98%83"
                                               << "UTF-8";
    QTest::newRow("nick of 16 bytes") << "op=show&nick=abcdefghijklmnop"
                                      << "15";
    // Too short and too long are answered with the same bound, 15, in the reason.
    QTest::newRow("empty nick") << "op=show&nick="
                                << "15";
    // The plus is a space once decoded, so the check for blank ends has to come after decoding.
    QTest::newRow("nick with a blank end") << "op=show&nick=abc+"
                                           << "blank";
    // U+00AD does exist in Windows-1250, so the conversion succeeds and a check on the characters
    // themselves has to refuse it.
    QTest::newRow("nick with a soft hyphen") << "op=show&nick=a%C2%ADb"
                                             << "nick";
    QTest::newRow("nick twice") << "op=show&nick=a&nick=b"
                                << "twice";
    QTest::newRow("bad escape") << "op=show&nick=%zz"
                                << "escape";
}

void TestBoards::badQueries()
{
    QFETCH(QString, query);
    QFETCH(QString, reason);
    const auto parsed = ParseBoardQuery(query.toStdString());
    QVERIFY(std::holds_alternative<QueryFault>(parsed));
    // A reference into `parsed`, which lives to the end of the test.
    const std::string& text = std::get<QueryFault>(parsed).reason;
    QVERIFY2(QString::fromStdString(text).contains(reason), text.c_str());
    // The reason has to stay on one line, whatever the query held.
    QVERIFY(text.find('\n') == std::string::npos);
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBoards)
#include "tst_Boards.moc"
