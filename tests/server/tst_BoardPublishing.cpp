// How the boards are kept and published, in-process, with a store and a
// clock of the test's own: reading only what is new, rolling over at
// midnight UTC without a request, the nick pages' cache and its ceiling,
// and the HTTP side of a published page (dates, gzip, ETag, 304).
#include "server/http/WebAnswer.h"
#include "server/pages/BoardKeeper.h"
#include "server/pages/PublishedBoard.h"
#include "server/store/ScoreWriter.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace
{

std::int64_t At(const char* date, int hour = 0, int minute = 0, int second = 0)
{
    return *ParseDate(date) + hour * 3600 + minute * 60 + second;
}

// Scores in memory; it counts what it is asked.
class MemoryStore final : public ScoreStore
{
public:
    // Ids start at 1 and grow with each score, so scores_ stays sorted by id and ScoresAfter(0)
    // returns everything.
    void Put(std::string nick, int speed, std::int64_t postedAt)
    {
        const std::lock_guard lock(mutex_);
        scores_.push_back({std::move(nick), speed, postedAt, ++lastId_});
    }
    // Takes no lock of its own: Put locks mutex_ for each score, and locking it here too would
    // deadlock, as a std::mutex cannot be locked twice by one thread. A reader may thus see part
    // of a batch.
    void Add(const std::vector<NewScore>& scores) override
    {
        for (const NewScore& score : scores)
            Put(score.nick, score.speed, score.postedAt);
    }
    // Keeps each nick's fastest score, then sorts them. A limit of 0 or less returns every nick.
    std::vector<RankedScore> Top(int limit) override
    {
        const std::lock_guard lock(mutex_);
        std::map<std::string, RankedScore> best;
        for (const StoredScore& s : scores_) {
            auto [found, inserted] =
                best.try_emplace(s.nick, RankedScore{s.nick, s.speed, s.postedAt, s.id});
            // Strictly faster only: scores_ is in id order, so when a nick reaches the same speed
            // twice, its earlier score stays.
            if (!inserted && s.speed > found->second.speed)
                found->second = RankedScore{s.nick, s.speed, s.postedAt, s.id};
        }
        std::vector<RankedScore> rows;
        for (auto& entry : best)
            rows.push_back(entry.second);
        // Among equal speeds the lower id, that is the score stored first, ranks higher. Ids are
        // unique, so the order is total and the same on each call.
        std::sort(rows.begin(), rows.end(), [](const RankedScore& a, const RankedScore& b) {
            return a.speed != b.speed ? a.speed > b.speed : a.scoreId < b.scoreId;
        });
        if (limit > 0 && rows.size() > static_cast<std::size_t>(limit))
            rows.resize(static_cast<std::size_t>(limit));
        return rows;
    }
    // The range includes `from` and leaves out `to`, so a score at midnight belongs to the day
    // that begins and adjacent periods never share one.
    std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) override
    {
        return Where([&](const StoredScore& s) { return s.postedAt >= from && s.postedAt < to; });
    }
    std::vector<StoredScore> ScoresAfter(std::int64_t afterId) override
    {
        ++afterReads;
        return Where([&](const StoredScore& s) { return s.id > afterId; });
    }
    std::vector<StoredScore> ScoresOf(const std::string& nick) override
    {
        ++nickReads;
        return Where([&](const StoredScore& s) { return s.nick == nick; });
    }
    // The last id serves as the mark: it differs after each Put and stays the same while nothing
    // is added.
    std::string ChangeMark() override
    {
        const std::lock_guard lock(mutex_);
        return std::to_string(lastId_);
    }
    std::chrono::milliseconds ChangeCheckInterval() const override
    {
        return std::chrono::milliseconds(10);
    }
    std::string Description() const override { return "memory"; }

    // The nick page test takes nickReads before an update and compares it afterwards, to show that
    // the nick's scores were not read again.
    std::atomic<int> afterReads{0}, nickReads{0};

private:
    // Copies the matching scores in id order while holding the lock, so the result stays valid
    // when more are added. The test runs under mutex_ and must not call back into the store.
    template <typename Test> std::vector<StoredScore> Where(Test test)
    {
        const std::lock_guard lock(mutex_);
        std::vector<StoredScore> found;
        std::copy_if(scores_.begin(), scores_.end(), std::back_inserter(found), test);
        return found;
    }
    std::mutex mutex_;
    std::vector<StoredScore> scores_;
    std::int64_t lastId_ = 0;
};

// Puts nick and speed in one string, such as "old:500", so one comparison covers order, names and
// speeds. Times and ids are left out, so a difference in those alone goes unnoticed.
std::vector<std::string> Nicks(const Board& board)
{
    std::vector<std::string> nicks;
    for (const RankedScore& row : board.rows)
        nicks.push_back(row.nick + ":" + std::to_string(row.speed));
    return nicks;
}

using Nicklist = std::vector<std::string>;

// An HTTP/1.1 request (11 is Beast's form of the version) for the board page, with the given
// header fields. A field given twice keeps the later value.
Request Get(std::initializer_list<std::pair<http::field, const char*>> fields = {})
{
    Request request{http::verb::get, "/morvik/highscores.pl?op=show", 11};
    for (const auto& [field, value] : fields)
        request.set(field, value);
    return request;
}

} // namespace

// Each test makes its own store and cache where it needs them, so none depends on what another
// left behind.
class TestBoardPublishing : public QObject
{
    Q_OBJECT

private slots:
    void updatesReadOnlyWhatIsNew();
    void boardsMergedFromTheLastEqualBoardsBuiltWhole_data();
    void boardsMergedFromTheLastEqualBoardsBuiltWhole();
    void boardsRollOverAtMidnightWithoutARequest();
    void nickPagesAreKeptWithinTheirCeiling();
    void pastBoardsAreReadOnce();
    void httpDates_data();
    void httpDates();
    void acceptsGzip_data();
    void acceptsGzip();
    void conditionalAnswers_data();
    void conditionalAnswers();
};

// Loads the boards whole once, then applies updates, and tells by pointer whether a snapshot or a
// board was replaced or kept.
void TestBoardPublishing::updatesReadOnlyWhatIsNew()
{
    // The week of this Wednesday began on Monday 2027-01-04, so the previous week runs from
    // 2026-12-28 to 2027-01-03 and holds the score of 2026-12-30.
    std::atomic<std::int64_t> now{At("2027-01-06", 12)}; // a Wednesday
    MemoryStore store;
    store.Put("old", 500, At("2026-11-20"));       // before the window: all time only
    store.Put("lastMonth", 400, At("2026-12-30")); // the previous month and the previous week
    store.Put("yesterday", 300, At("2027-01-05", 23, 59, 59));
    PublishedBoard cache([] {});
    // The keeper asks this function for the time instead of the system clock, so the dates above
    // decide which period each score falls in.
    BoardKeeper keeper(cache, [&] { return now.load(); });
    keeper.Reload(store);
    // Holding on to this snapshot keeps it alive after a newer one is published, which the pointer
    // comparisons below need.
    const auto first = cache.Current();
    QCOMPARE(Nicks(first->Kept(BoardSlot::All)),
             (Nicklist{"old:500", "lastMonth:400", "yesterday:300"}));
    QCOMPARE(Nicks(first->Kept(BoardSlot::Day)), Nicklist{});
    QCOMPARE(Nicks(first->Kept(BoardSlot::PreviousDay)), Nicklist{"yesterday:300"});
    QCOMPARE(Nicks(first->Kept(BoardSlot::Week)), Nicklist{"yesterday:300"});
    QCOMPARE(Nicks(first->Kept(BoardSlot::PreviousWeek)), Nicklist{"lastMonth:400"});
    QCOMPARE(Nicks(first->Kept(BoardSlot::PreviousMonth)), Nicklist{"lastMonth:400"});

    // Nothing new: nothing published.
    keeper.Update(store);
    QCOMPARE(cache.Current(), first);

    store.Put("today", 250, now);
    store.Put("yesterday", 260, now); // slower than its best: all time keeps 300
    keeper.Update(store);
    const auto second = cache.Current();
    QVERIFY(second != first);
    // The day ranks by the day's own scores: "yesterday" leads with 260, although its 300 is what
    // counts for all time.
    QCOMPARE(Nicks(second->Kept(BoardSlot::Day)), (Nicklist{"yesterday:260", "today:250"}));
    QCOMPARE(Nicks(second->Kept(BoardSlot::All)),
             (Nicklist{"old:500", "lastMonth:400", "yesterday:300", "today:250"}));
    // Boards that did not change are the very same object.
    QCOMPARE(&second->Kept(BoardSlot::PreviousMonth), &first->Kept(BoardSlot::PreviousMonth));
}

void TestBoardPublishing::boardsMergedFromTheLastEqualBoardsBuiltWhole_data()
{
    QTest::addColumn<int>("nicks");
    QTest::addColumn<int>("batchAtMost");
    QTest::addColumn<int>("speeds");
    QTest::addColumn<int>("readEvery");
    // A board of a few rows, and boards of many pieces: rows coming into
    // and leaving pieces, pieces split, and pieces left small and joined.
    // Read after every publishing, or after several, whose changes a reader
    // then merges in at once (a nick's best that came at one and left at a
    // later one among them).
    QTest::newRow("a few nicks, many ties") << 60 << 40 << 20 << 1;
    // Nicks and speeds are drawn from 0 to one below the figure given. Here, speeds run from 100
    // to 2099 and a batch has 1 to 40 scores.
    QTest::newRow("many nicks, small batches") << 5000 << 40 << 2000 << 1;
    QTest::newRow("many nicks, a batch of thousands") << 3000 << 4000 << 300 << 1;
    QTest::newRow("a few nicks, read every fourth") << 60 << 40 << 20 << 4;
    QTest::newRow("many nicks, read every seventh") << 5000 << 400 << 2000 << 7;
}

// Feeds 30 random batches to a BoardModel and compares its boards with those BuildBoard makes from
// all scores so far. The merging is thus checked against a plain build that shares none of its
// earlier state.
void TestBoardPublishing::boardsMergedFromTheLastEqualBoardsBuiltWhole()
{
    QFETCH(int, nicks);
    QFETCH(int, batchAtMost);
    QFETCH(int, speeds);
    QFETCH(int, readEvery);
    // Batches of scores of random nicks, ties and nicks improving twice in
    // one batch: each board merged from the last is the one sorted whole.
    const std::int64_t now = At("2027-01-06", 12);
    BoardModel model;
    model.Reset(now, {}, {});
    std::vector<StoredScore> all;
    // A fixed start value gives the same scores on every run, so a failure can be repeated.
    std::uint32_t random = 26;
    // Returns a number from 0 to below - 1, so `below` must not be 0. The unsigned product is
    // meant to wrap at 32 bits.
    const auto next = [&](std::uint32_t below) {
        random = random * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, the lowest merely
        // alternating, so the lowest eight are dropped before the remainder is taken.
        return (random >> 8) % below;
    };
    for (int batch = 0; batch < 30; ++batch) {
        std::vector<StoredScore> scores;
        // The size is drawn once, before the loop. Ids continue from all.size() and so run on
        // without gaps: after a first batch of 7, the next begins with 8. The days go back at most
        // 9, from 2027-01-06 to 2026-12-28, which is just this week and the whole previous one.
        // Braces evaluate their parts from left to right, so nick, speed and day are always drawn
        // in the same order.
        for (int i = 0, n = 1 + static_cast<int>(next(static_cast<std::uint32_t>(batchAtMost)));
             i < n; ++i)
            scores.push_back({"n" + std::to_string(next(static_cast<std::uint32_t>(nicks))),
                              100 + static_cast<int>(next(static_cast<std::uint32_t>(speeds))),
                              now - static_cast<std::int64_t>(next(10)) * SecondsPerDay,
                              static_cast<std::int64_t>(all.size() + scores.size() + 1)});
        // Only now, as the ids in the loop above count both lists and would skip numbers if `all`
        // grew along with the batch.
        all.insert(all.end(), scores.begin(), scores.end());
        model.Apply(scores);
        BoardSet boards;
        if (readEvery == 1) {
            boards = model.Boards();
        } else {
            // Taken after each batch, even when nothing is read from it, so that changes from
            // several publishings gather up before they are merged.
            const BoardSources sources = model.Sources();
            // With readEvery 4 this reads after batches 4, 8 and so on to 28. The last two batches
            // are then applied but not compared.
            if ((batch + 1) % readEvery != 0)
                continue;
            // Whole turns a source into the finished board, here for every slot, so that the
            // comparison below works alike for both ways of reading.
            for (std::size_t i = 0; i < BoardSlots; ++i)
                boards[i] =
                    std::shared_ptr<const Board>(std::make_shared<Board>(Whole(sources[i])));
        }
        // These cover all time and the current and previous week, which the ten days of scores
        // fill, and a single day, which gets about a tenth of them.
        for (const BoardSlot slot :
             {BoardSlot::All, BoardSlot::Day, BoardSlot::Week, BoardSlot::PreviousWeek}) {
            const Board& merged = *boards[static_cast<std::size_t>(slot)];
            // Uses the period of the merged board itself, so both select from the same range of
            // time.
            const Board whole = BuildBoard(merged.period, all);
            QCOMPARE(Nicks(merged), Nicks(whole));
            // Compared on its own, since Nicks leaves out the times.
            QCOMPARE(merged.lastModified, whole.lastModified);
            // Reached by position as well as in order, on every page.
            for (std::size_t page = 1; page <= PageCount(merged); ++page) {
                const std::vector<RankedScore> rows = PageRows(merged, page);
                if (!rows.empty()) {
                    // The first row of page p has index (p - 1) * RowsPerPage, counted from 0.
                    // This row is held against the merged board's own index, the last one against
                    // the board built whole.
                    QCOMPARE(rows.front().nick, merged.rows[(page - 1) * RowsPerPage].nick);
                    QCOMPARE(rows.back().nick,
                             whole.rows.at((page - 1) * RowsPerPage + rows.size() - 1).nick);
                }
            }
        }
    }
}

// Moves only the test's clock past midnight, which here ends a day and a month at once, and waits
// for the boards to follow. No score is added, so the time alone has to bring about the new
// snapshot.
void TestBoardPublishing::boardsRollOverAtMidnightWithoutARequest()
{
    std::atomic<std::int64_t> now{At("2027-01-31", 23, 59, 59)};
    auto owned = std::make_unique<MemoryStore>();
    // The writer takes over the store below. The reference stays valid, since moving the
    // unique_ptr does not move the object.
    MemoryStore& store = *owned;
    store.Put("january", 300, At("2027-01-31", 22));
    PublishedBoard cache([] {});
    BoardKeeper keeper(cache, [&] { return now.load(); });
    // The writer gets its page work as three functions: load everything, take in what is new, and
    // tell how long until the next rollover. They refer to the keeper and the clock, which are
    // declared earlier and so are destroyed after the writer.
    ScoreWriter writer(std::move(owned), PageUpkeep{[&](ScoreStore& s) { keeper.Reload(s); },
                                                    [&](ScoreStore& s) { keeper.Update(s); },
                                                    [&] { return keeper.SecondsToRollover(); }});
    // Nothing waits here, so the first snapshot has to be published by the time the writer's
    // constructor returns.
    QCOMPARE(Nicks(cache.Current()->Kept(BoardSlot::Day)), Nicklist{"january:300"});
    QCOMPARE(Nicks(cache.Current()->Kept(BoardSlot::Month)), Nicklist{"january:300"});

    // Midnight passes; nobody asks for a page.
    now = At("2027-02-01", 0, 0, 1);
    // Repeats the comparison for up to five seconds, fetching the current snapshot anew on each
    // try, and goes on as soon as the day has changed.
    QTRY_COMPARE_WITH_TIMEOUT(DateText(cache.Current()->Kept(BoardSlot::Day).period.start),
                              std::string("2027-02-01"), 5000);
    // One snapshot for all the checks below, so they cannot mix boards from two publishings.
    const auto snapshot = cache.Current();
    QCOMPARE(Nicks(snapshot->Kept(BoardSlot::Day)), Nicklist{});
    QCOMPARE(Nicks(snapshot->Kept(BoardSlot::PreviousDay)), Nicklist{"january:300"});
    QCOMPARE(Nicks(snapshot->Kept(BoardSlot::Month)), Nicklist{});
    QCOMPARE(Nicks(snapshot->Kept(BoardSlot::PreviousMonth)), Nicklist{"january:300"});
    // All time has no end to pass, so the score stays there while it moves from the current day
    // and month to the previous ones.
    QCOMPARE(Nicks(snapshot->Kept(BoardSlot::All)), Nicklist{"january:300"});
    writer.Stop();
}

// Follows a nick from its first reading through an update, a 404 that turns into a page, and
// finally the two ceilings, which push out the nicks kept before.
void TestBoardPublishing::nickPagesAreKeptWithinTheirCeiling()
{
    const std::int64_t now = At("2027-01-06", 12);
    MemoryStore store;
    PublishedBoard cache([] {});
    BoardKeeper keeper(cache, [&] { return now; });
    store.Put("first", 300, now - 10);
    keeper.Reload(store);
    NickPages& nicks = cache.Nicks();

    // Find only looks among what is kept, so the nick has to be read from the store first.
    cache.ReadNick(store, "first");
    const auto page = nicks.Find("first", PageFormat::Html, *cache.Current());
    QVERIFY(page && page->status == 200);
    QVERIFY(page->body.find("Every score (1)") != std::string::npos);
    // Asked again for the same snapshot: the very same page, rendered once.
    QCOMPARE(nicks.Find("first", PageFormat::Html, *cache.Current()), page);

    // The nick posts: its kept scores grow without reading them again.
    const int reads = store.nickReads;
    store.Put("first", 310, now);
    // The update has to bring the new score to the nick's kept list as well as to the boards. The
    // new snapshot then gets a page of its own, with two scores and the best at 310.
    keeper.Update(store);
    const auto after = nicks.Find("first", PageFormat::Html, *cache.Current());
    QVERIFY(after->body.find("Every score (2)") != std::string::npos);
    QVERIFY(after->body.find("Best speed 310 dpm") != std::string::npos);
    QCOMPARE(store.nickReads.load(), reads);

    // A nick never posted gets its 404, kept too, until it posts.
    cache.ReadNick(store, "later");
    QCOMPARE(nicks.Find("later", PageFormat::Html, *cache.Current())->status, 404);
    store.Put("later", 200, now);
    keeper.Update(store);
    // Without another ReadNick: the update alone has to replace the kept 404. JSON is asked for
    // here, so both formats follow the change.
    QCOMPARE(nicks.Find("later", PageFormat::Json, *cache.Current())->status, 200);

    // The ceiling: the nicks asked for last, at most MaxNicks of them.
    for (std::size_t i = 0; i < NickPages::MaxNicks + 100; ++i)
        nicks.Keep("n" + std::to_string(i), {});
    // The loop keeps 100 nicks more than fit, so the oldest leave, "first" among them. Their score
    // lists are empty, so only the count of nicks can be the limit here.
    QCOMPARE(nicks.KeptNicks(), NickPages::MaxNicks);
    QVERIFY(!nicks.Holds("first"));
    QVERIFY(nicks.Holds("n" + std::to_string(NickPages::MaxNicks + 99)));
    // ... and at most MaxScores scores among them; the last one stays even past it.
    nicks.Keep("big",
               std::vector<StoredScore>(NickPages::MaxScores + 1, StoredScore{"big", 1, now, 1}));
    // With MaxScores + 1 scores, "big" is over the limit alone: all others go, and it stays
    // because it came last.
    QCOMPARE(nicks.KeptNicks(), std::size_t(1));
    QVERIFY(nicks.Holds("big"));
    nicks.Keep("small", {StoredScore{"small", 1, now, 2}});
    // Now "big" is the older of the two and the total is still over the limit, so it goes and one
    // score remains.
    QVERIFY(!nicks.Holds("big"));
    QCOMPARE(nicks.KeptScores(), std::size_t(1));
}

// Reads one week outside the snapshot and finds its pages in memory afterwards, then fills the
// cache with other boards until that week is pushed out.
void TestBoardPublishing::pastBoardsAreReadOnce()
{
    const std::int64_t now = At("2027-01-06", 12);
    MemoryStore store;
    // The last second before the week and, in the next line, its first one test both sides of the
    // Monday midnight boundary.
    store.Put("a", 300, At("2026-10-04", 23, 59, 59)); // a Sunday
    store.Put("b", 310, At("2026-10-05"));             // the Monday after
    store.Put("a", 320, At("2026-10-07"));
    PublishedBoard cache([] {});
    BoardKeeper keeper(cache, [&] { return now; });
    keeper.Reload(store);
    const auto snapshot = cache.Current();
    const Period week = PeriodHolding(PeriodKind::Week, At("2026-10-06"));
    QVERIFY(!snapshot->Find(PeriodKind::Week, week.start)); // not kept in the snapshot
    // Not in the cache either: Find returns null and does not read the store itself, so
    // ReadPastBoard has to come first.
    QVERIFY(!cache.Past().Find(week, 1, PageFormat::Html, *snapshot));
    cache.ReadPastBoard(store, week);
    const PageHandle page = cache.Past().Find(week, 1, PageFormat::Json, *snapshot);
    QVERIFY(page);
    // "to" names the last day of the week, the Sunday, not the Monday on which the next one
    // starts.
    QVERIFY(page->body.find(R"("from":"2026-10-05","to":"2026-10-11")") != std::string::npos);
    QVERIFY(page->body.find(R"("nick":"a","dpm":320)") != std::string::npos);
    QVERIFY(page->body.find(R"("nick":"b","dpm":310)") != std::string::npos);
    // Searches the whole text, so no other figure may contain "300": 320 and 310 dpm make 19200
    // and 18600 an hour. Keep that in mind when changing the speeds.
    QVERIFY(page->body.find("300") == std::string::npos); // the Sunday before is another week
    // Two rows fill one page only. As the board is kept, page 2 gets a 404 page rather than the
    // null that means "not read yet".
    QCOMPARE(cache.Past().Find(week, 2, PageFormat::Html, *snapshot)->status, 404);
    // Asked again: from memory, the same page.
    QCOMPARE(cache.Past().Find(week, 1, PageFormat::Json, *snapshot), page);
    // Keeps five boards more than fit, each for a day of its own counted from 2020-01-01, so none
    // replaces another. The week was last asked for before them and has to go.
    for (std::size_t i = 0; i < PastBoards::MaxBoards + 5; ++i)
        cache.Past().Keep(BuildBoard(
            PeriodHolding(PeriodKind::Day, At("2020-01-01") + std::int64_t(i) * SecondsPerDay),
            {}));
    QCOMPARE(cache.Past().KeptBoards(), PastBoards::MaxBoards);
    QVERIFY(!cache.Past().Find(week, 1, PageFormat::Json, *snapshot));
}

void TestBoardPublishing::httpDates_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << "Thu, 01 Jan 1970 00:00:00 GMT";
    QTest::newRow("a Sunday") << qint64(At("2027-01-03", 16, 26, 13))
                              << "Sun, 03 Jan 2027 16:26:13 GMT";
    QTest::newRow("leap day") << qint64(At("2028-02-29", 23, 59, 59))
                              << "Tue, 29 Feb 2028 23:59:59 GMT";
}

// Checks each row both ways: the time written as text, and that text read back to the same second.
void TestBoardPublishing::httpDates()
{
    QFETCH(qint64, time);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(HttpDate(time)), text);
    QCOMPARE(*ParseHttpDate(text.toStdString()), time);
    // Other forms than IMF-fixdate are not taken: the client gets the page.
    QVERIFY(!ParseHttpDate("Sunday, 03-Jan-27 16:26:13 GMT"));
    // The form is right but the day does not exist, so the parser has to check the calendar and
    // must not carry over into March.
    QVERIFY(!ParseHttpDate("Sun, 31 Feb 2027 16:26:13 GMT"));
    QVERIFY(!ParseHttpDate(""));
}

void TestBoardPublishing::acceptsGzip_data()
{
    QTest::addColumn<QString>("acceptEncoding");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("none") << "" << false;
    QTest::newRow("gzip") << "gzip" << true;
    QTest::newRow("browser") << "gzip, deflate, br, zstd" << true;
    QTest::newRow("upper case") << "GZIP" << true;
    QTest::newRow("refused") << "gzip;q=0, identity" << false;
    // Zero may be written with up to three decimals and spaces around the semicolon, and it still
    // refuses.
    QTest::newRow("refused, spaced") << "gzip ; q=0.000" << false;
    QTest::newRow("weighted") << "identity;q=1, gzip;q=0.5" << true;
    QTest::newRow("any") << "*" << true;
    // A coding named outright decides over the asterisk, even when the asterisk comes first.
    QTest::newRow("any but gzip") << "*, gzip;q=0" << false;
    QTest::newRow("identity only") << "identity" << false;
    // Names are compared whole; a search for "gzip" inside the header would accept this one.
    QTest::newRow("gzip-like name") << "gzipx" << false;
}

void TestBoardPublishing::acceptsGzip()
{
    QFETCH(QString, acceptEncoding);
    QFETCH(bool, gzip);
    QCOMPARE(AcceptsGzip(acceptEncoding.toStdString()), gzip);
}

void TestBoardPublishing::conditionalAnswers_data()
{
    QTest::addColumn<QString>("ifNoneMatch");
    QTest::addColumn<QString>("ifModifiedSince");
    QTest::addColumn<int>("status");
    // The same page as the test publishes, made here only to learn its tag. The rows with that tag
    // work because equal content and time give an equal tag.
    const PageHandle page = Publish("<p>x</p>", HtmlType, At("2027-01-03", 10));
    const QString etag = QString::fromStdString(page->etag);
    QTest::newRow("plain") << ""
                           << "" << 200;
    QTest::newRow("its tag") << etag << "" << 304;
    // The list is searched entry by entry, and the W/ prefix does not count: If-None-Match uses
    // weak comparison.
    QTest::newRow("its tag, weak, in a list") << "\"a\", W/" + etag << "" << 304;
    QTest::newRow("any") << "*"
                         << "" << 304;
    QTest::newRow("another tag") << "\"a\""
                                 << "" << 200;
    QTest::newRow("since then") << ""
                                << "Sun, 03 Jan 2027 10:00:00 GMT" << 304;
    QTest::newRow("since later") << ""
                                 << "Sun, 03 Jan 2027 11:00:00 GMT" << 304;
    // One second before the page's own time, so the page has changed since then. The row with the
    // equal time above gives 304, which fixes the boundary.
    QTest::newRow("since before") << ""
                                  << "Sun, 03 Jan 2027 09:59:59 GMT" << 200;
    // The date alone would give 304, but If-Modified-Since is ignored when If-None-Match is
    // present.
    QTest::newRow("a tag decides over a date") << "\"a\""
                                               << "Sun, 03 Jan 2027 11:00:00 GMT" << 200;
    // A date that cannot be parsed is treated as if it had not been sent, so the client gets the
    // full page.
    QTest::newRow("bad date") << ""
                              << "yesterday" << 200;
}

void TestBoardPublishing::conditionalAnswers()
{
    QFETCH(QString, ifNoneMatch);
    QFETCH(QString, ifModifiedSince);
    QFETCH(int, status);
    const PageHandle page = Publish("<p>x</p>", HtmlType, At("2027-01-03", 10));
    Request request = Get();
    if (!ifNoneMatch.isEmpty())
        request.set(http::field::if_none_match, ifNoneMatch.toStdString());
    if (!ifModifiedSince.isEmpty())
        request.set(http::field::if_modified_since, ifModifiedSince.toStdString());
    // The last argument is the time of the answer, which becomes the Date header, while
    // Last-Modified comes from the page.
    const Response response = PageResponse(request, *page, At("2027-01-03", 12));
    QCOMPARE(response.result_int(), unsigned(status));
    // Tag and dates are expected for 200 and 304 alike.
    QCOMPARE(std::string(View(response[http::field::etag])), page->etag);
    QCOMPARE(std::string(View(response[http::field::last_modified])),
             std::string("Sun, 03 Jan 2027 10:00:00 GMT"));
    QCOMPARE(std::string(View(response[http::field::date])),
             std::string("Sun, 03 Jan 2027 12:00:00 GMT"));
    // Checks both directions: a 304 has no body, and a 200 must have one.
    QCOMPARE(response.body().empty(), status == 304);

    // An error page is never 304, nor kept by a cache.
    const PageHandle missing = Publish("<p>no</p>", HtmlType, 0, 404);
    // An asterisk matches any page and gave 304 in the rows above, so it shows that the 404 status
    // comes first.
    request.set(http::field::if_none_match, "*");
    const Response error = PageResponse(request, *missing, At("2027-01-03", 12));
    QCOMPARE(error.result_int(), 404u);
    QCOMPARE(std::string(View(error[http::field::cache_control])), std::string("no-store"));
}

QTEST_GUILESS_MAIN(TestBoardPublishing)
#include "tst_BoardPublishing.moc"
