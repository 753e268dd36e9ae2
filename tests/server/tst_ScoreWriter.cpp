// The thread that owns the database, over a store in memory whose failures
// the test chooses and a clock the test moves: what each add is answered,
// when the table is published anew and when it is kept, and the deadlines.
#include "FakeScoreStore.h"
#include "ManualClock.h"

#include "server/store/ScoreWriter.h"

#include <QTest>

#include <atomic>

#include <mutex>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(FakeScoreStore::Failure)
Q_DECLARE_METATYPE(StoreOutcome)

namespace
{

using namespace std::chrono_literals;

constexpr int TableRows = 3;

// What the writer handed out: each table it published and each answer, with
// how many tables had been published when the answer came.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<RankedScore>> tables;
    std::vector<std::pair<std::string, StoreOutcome>> answers;
    std::vector<std::size_t> tablesAtAnswer;

    std::size_t Tables()
    {
        const std::lock_guard lock(mutex);
        return tables.size();
    }
    std::size_t Answers()
    {
        const std::lock_guard lock(mutex);
        return answers.size();
    }
    std::vector<RankedScore> LastTable()
    {
        const std::lock_guard lock(mutex);
        return tables.back();
    }
};

// A writer over a fake store, and what it did.
struct Fixture {
    explicit Fixture(const std::vector<NewScore>& before = {},
                     std::chrono::milliseconds checkInterval = 0ms)
    {
        state->stored = before;
        state->checkInterval = checkInterval;
        // The pages above read the table at every look; no day ends.
        const auto publish = [this](ScoreStore& store) {
            std::vector<RankedScore> rows = store.Top(TableRows);
            const std::lock_guard lock(seen.mutex);
            seen.tables.push_back(std::move(rows));
        };
        writer = std::make_unique<ScoreWriter>(
            std::make_unique<FakeScoreStore>(state, clock),
            PageUpkeep{publish, publish, [] { return std::int64_t{86400}; }}, clock);
    }

    void Add(const std::string& nick, int speed)
    {
        writer->Add(NewScore{nick, speed, ++postedAt, "192.0.2.1"}, [this, nick](StoreOutcome o) {
            const std::lock_guard lock(seen.mutex);
            seen.answers.emplace_back(nick, o);
            seen.tablesAtAnswer.push_back(seen.tables.size());
        });
    }

    // Adds a score and waits for its answer.
    StoreOutcome AddAndWait(const std::string& nick, int speed)
    {
        const std::size_t before = seen.Answers();
        Add(nick, speed);
        if (!QTest::qWaitFor([&] { return seen.Answers() > before; }, 5000))
            return StoreOutcome::Failed;
        const std::lock_guard lock(seen.mutex);
        return seen.answers.back().second;
    }

    ManualClock clock;
    std::shared_ptr<FakeScoreStore::State> state = std::make_shared<FakeScoreStore::State>();
    Seen seen;
    std::int64_t postedAt = 1'000'000;
    // Last: stopped before what it uses goes.
    std::unique_ptr<ScoreWriter> writer;
};

// A full table: three nicks at 100, 90 and 80.
std::vector<NewScore> FullTable()
{
    return {{"a", 100, 1, "x"}, {"b", 90, 2, "x"}, {"c", 80, 3, "x"}};
}

} // namespace

class TestScoreWriter : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void healthSaysWhetherAddsAreStored();
    void boardsArePublishedAnewAfterEveryCommit_data();
    void boardsArePublishedAnewAfterEveryCommit();
    void lastGoodTableStaysWhileTheDatabaseCannotBeRead();
    void othersCommitsAreLookedForOncePerIntervalWhileWanted();
    void scoresPastTheQueueDeadlineAreAnsweredBusy();
    void aFullQueueAnswersBusyAtOnce();
    void stopAnswersEveryScore();
};

void TestScoreWriter::answers_data()
{
    QTest::addColumn<FakeScoreStore::Failure>("failure");
    QTest::addColumn<StoreOutcome>("outcome");
    QTest::addColumn<bool>("kept"); // whether the store holds the score afterwards

    QTest::newRow("committed") << FakeScoreStore::Failure::None << StoreOutcome::Stored << true;
    QTest::newRow("unreachable") << FakeScoreStore::Failure::Unavailable
                                 << StoreOutcome::Unavailable << false;
    QTest::newRow("in doubt") << FakeScoreStore::Failure::InDoubt << StoreOutcome::InDoubt << true;
    QTest::newRow("refused") << FakeScoreStore::Failure::Other << StoreOutcome::Failed << false;
}

void TestScoreWriter::answers()
{
    QFETCH(FakeScoreStore::Failure, failure);
    QFETCH(StoreOutcome, outcome);
    QFETCH(bool, kept);
    Fixture fixture;
    fixture.state->addFailure = failure;
    QCOMPARE(fixture.AddAndWait("nick", 500), outcome);
    const std::lock_guard lock(fixture.state->mutex);
    QCOMPARE(fixture.state->stored.size(), kept ? 1u : 0u);
    QCOMPARE(fixture.state->addCalls, 1);
}

void TestScoreWriter::healthSaysWhetherAddsAreStored()
{
    Fixture fixture;
    QVERIFY(!fixture.writer->State().NotReadyReason());
    fixture.state->addFailure = FakeScoreStore::Failure::Unavailable;
    QCOMPARE(fixture.AddAndWait("nick", 500), StoreOutcome::Unavailable);
    const std::optional<std::string> down = fixture.writer->State().NotReadyReason();
    QVERIFY(down && !down->empty());
    fixture.state->addFailure = FakeScoreStore::Failure::None;
    QCOMPARE(fixture.AddAndWait("nick", 501), StoreOutcome::Stored);
    QVERIFY(!fixture.writer->State().NotReadyReason());
}

void TestScoreWriter::boardsArePublishedAnewAfterEveryCommit_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("shown"); // in the top rows read

    QTest::newRow("table not full, slowest score") << false << 1 << true;
    QTest::newRow("full table, as fast as its last row") << true << 80 << false;
    QTest::newRow("full table, one faster than its last row") << true << 81 << true;
    QTest::newRow("full table, fastest") << true << 500 << true;
    QTest::newRow("full table, too slow") << true << 5 << false;
}

void TestScoreWriter::boardsArePublishedAnewAfterEveryCommit()
{
    QFETCH(bool, full);
    QFETCH(int, speed);
    QFETCH(bool, shown);
    std::vector<NewScore> before = FullTable();
    if (!full)
        before.pop_back();
    Fixture fixture(before);
    QCOMPARE(fixture.seen.Tables(), 1u); // the first table, before the constructor returns
    QCOMPARE(fixture.AddAndWait("new", speed), StoreOutcome::Stored);
    // The new boards are out before the answer, whatever the score: today's
    // board, at least, holds every new one.
    QCOMPARE(fixture.seen.tablesAtAnswer.back(), 2u);
    const std::vector<RankedScore> table = fixture.seen.LastTable();
    QCOMPARE(std::any_of(table.begin(), table.end(),
                         [](const RankedScore& row) { return row.nick == "new"; }),
             shown);
}

void TestScoreWriter::lastGoodTableStaysWhileTheDatabaseCannotBeRead()
{
    Fixture fixture({{"a", 100, 1, "x"}}, 5000ms);
    fixture.state->topFails = true;
    QCOMPARE(fixture.AddAndWait("fast", 900), StoreOutcome::Stored);
    QCOMPARE(fixture.seen.tablesAtAnswer.back(), 1u); // nothing replaced the last good table
    QCOMPARE(fixture.seen.LastTable().front().nick, "a");

    // Once it can be read again, the next look publishes what was missed.
    {
        const std::lock_guard lock(fixture.state->mutex);
        fixture.state->topFails = false;
    }
    fixture.writer->TableWanted();
    fixture.clock.Advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Tables(), 2u, 5000);
    QCOMPARE(fixture.seen.LastTable().front().nick, "fast");
}

void TestScoreWriter::othersCommitsAreLookedForOncePerIntervalWhileWanted()
{
    Fixture fixture(FullTable(), 10'000ms);
    const WaitClock::TimePoint start = fixture.clock.Now();
    const auto marksAsked = [&] {
        const std::lock_guard lock(fixture.state->mutex);
        return fixture.state->marksAsked;
    };
    // A read passes through the writer's loop without a commit (after which
    // the boards are read anyway): what the writer did until it is done, it has done.
    const auto passTheLoop = [&] {
        std::atomic<bool> done{false};
        fixture.writer->Read([](ScoreStore&) {}, [&](StoreOutcome) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
    };

    fixture.state->StoreElsewhere({"other", 700, 10, "y"});
    fixture.writer->TableWanted();
    fixture.clock.Advance(9s);
    passTheLoop();
    QCOMPARE(fixture.seen.Tables(), 1u);
    fixture.clock.Advance(1s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Tables(), 2u, 5000);
    QCOMPARE(fixture.seen.LastTable().front().nick, "other");
    const std::vector<WaitClock::TimePoint> asked = marksAsked();
    QCOMPARE(asked.size(), 2u); // at the start, and once the interval was over
    QVERIFY(asked.back() >= start + 10s);

    // Looked for, but nothing changed: the table is not read again.
    const int reads = [&] {
        const std::lock_guard lock(fixture.state->mutex);
        return fixture.state->topCalls;
    }();
    fixture.writer->TableWanted();
    fixture.clock.Advance(10s);
    QTRY_COMPARE_WITH_TIMEOUT(marksAsked().size(), 3u, 5000);
    passTheLoop();
    QCOMPARE(fixture.seen.Tables(), 2u);
    {
        const std::lock_guard lock(fixture.state->mutex);
        QCOMPARE(fixture.state->topCalls, reads);
    }

    // Not wanted: still looked for once an interval is over (or
    // ScoreWriter::IdleCheck, if longer), so that the page is fresh before
    // the next reader comes; not sooner.
    fixture.state->StoreElsewhere({"another", 800, 11, "y"});
    fixture.clock.Advance(9s);
    passTheLoop();
    QCOMPARE(marksAsked().size(), 3u);
    QCOMPARE(fixture.seen.Tables(), 2u);
    fixture.clock.Advance(1s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Tables(), 3u, 5000);
    QCOMPARE(fixture.seen.LastTable().front().nick, "another");
    QCOMPARE(marksAsked().size(), 4u);
}

void TestScoreWriter::scoresPastTheQueueDeadlineAreAnsweredBusy()
{
    Fixture fixture;
    fixture.state->addsHeld = true;
    fixture.Add("first", 100);
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            const std::lock_guard lock(fixture.state->mutex);
            return fixture.state->addCalls;
        }(),
        1, 5000);
    // The writer is held up by the database; these two wait in the queue.
    fixture.Add("second", 200);
    fixture.clock.Advance(1s);
    fixture.Add("third", 300);
    fixture.clock.Advance(ScoreWriter::QueueDeadline - 1s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Answers(), 1u, 5000);
    QCOMPARE(fixture.seen.answers[0], std::pair(std::string("second"), StoreOutcome::Busy));
    fixture.clock.Advance(1s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Answers(), 2u, 5000);
    QCOMPARE(fixture.seen.answers[1], std::pair(std::string("third"), StoreOutcome::Busy));

    fixture.state->Release();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Answers(), 3u, 5000);
    QCOMPARE(fixture.seen.answers[2], std::pair(std::string("first"), StoreOutcome::Stored));
    // Those answered Busy were never sent.
    const std::lock_guard lock(fixture.state->mutex);
    QCOMPARE(fixture.state->stored.size(), 1u);
    QCOMPARE(fixture.state->addCalls, 1);
}

void TestScoreWriter::aFullQueueAnswersBusyAtOnce()
{
    Fixture fixture;
    fixture.state->addsHeld = true;
    fixture.Add("taken", 100);
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            const std::lock_guard lock(fixture.state->mutex);
            return fixture.state->addCalls;
        }(),
        1, 5000);
    for (std::size_t i = 0; i < ScoreWriter::MaxQueued; ++i)
        fixture.Add("queued", 100);
    QCOMPARE(fixture.seen.Answers(), 0u);
    fixture.Add("one too many", 100);
    // Answered before Add returned, on this thread.
    QCOMPARE(fixture.seen.Answers(), 1u);
    QCOMPARE(fixture.seen.answers[0], std::pair(std::string("one too many"), StoreOutcome::Busy));
    fixture.state->Release();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.seen.Answers(), ScoreWriter::MaxQueued + 2, 10000);
}

void TestScoreWriter::stopAnswersEveryScore()
{
    Fixture fixture;
    fixture.state->addsHeld = true;
    for (const char* nick : {"a", "b", "c"})
        fixture.Add(nick, 100);
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            const std::lock_guard lock(fixture.state->mutex);
            return fixture.state->addCalls;
        }(),
        1, 5000);
    // The database keeps the writer waiting: Stop() gives up on it at once.
    fixture.writer->Stop();
    QCOMPARE(fixture.seen.Answers(), 3u);
    for (const auto& [nick, outcome] : fixture.seen.answers)
        QVERIFY2(outcome == StoreOutcome::Unavailable || outcome == StoreOutcome::Busy,
                 nick.c_str());
}

QTEST_GUILESS_MAIN(TestScoreWriter)
#include "tst_ScoreWriter.moc"
