// The board the writer publishes: one snapshot of the rows and every form
// rendered from them, numbered, replaced whole while readers hold the old one.
#include "server/pages/PublishedBoard.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Publishes `bests` as the all-time board, the boards of the periods empty.
void PublishBests(PublishedBoard& board, std::vector<RankedScore> bests)
{
    BoardModel model;
    model.Reset(0, std::move(bests), {});
    board.Publish(model.Now(), model.Boards());
}

} // namespace

class TestPublishedBoard : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void publishReplacesTheWholeSnapshot();
    void readersSeeWholeSnapshotsInOrder();
    void threadCopyFollowsItsOwnBoard();
};

void TestPublishedBoard::startsEmpty()
{
    int wanted = 0;
    const PublishedBoard board([&] { ++wanted; });
    const auto snapshot = board.Current();
    QCOMPARE(snapshot->Version(), 0u);
    QVERIFY(snapshot->Kept(BoardSlot::All).rows.empty());
    QVERIFY(snapshot->TablePage().body.find("No scores yet") != std::string::npos);
    QCOMPARE(board.Version(), 0u);
    QCOMPARE(wanted, 2); // each look tells the writer the board is read
}

void TestPublishedBoard::publishReplacesTheWholeSnapshot()
{
    PublishedBoard board([] {});
    PublishBests(board, {{"first", 300, 86400}});
    const auto held = board.Current();
    PublishBests(board, {{"second", 400, 2 * 86400}, {"first", 300, 86400}});
    const auto now = board.Current();

    // What a reader holds stays as it was: rows and page of one moment.
    QCOMPARE(held->Version(), 1u);
    QCOMPARE(held->Kept(BoardSlot::All).rows.size(), 1u);
    QCOMPARE(held->Kept(BoardSlot::All).rows[0].nick, std::string("first"));
    QVERIFY(held->TablePage().body.find("second") == std::string::npos);

    QCOMPARE(now->Version(), 2u);
    QCOMPARE(board.Version(), 2u);
    QCOMPARE(now->Kept(BoardSlot::All).rows.size(), 2u);
    const std::string& page = now->TablePage().body;
    QVERIFY(page.find("second") < page.find("first"));
    QVERIFY(page.find("1970-01-03") != std::string::npos);

    // Kept when nothing new is published: the last good board.
    QCOMPARE(board.Current(), now);
}

void TestPublishedBoard::readersSeeWholeSnapshotsInOrder()
{
    PublishedBoard board([] {});
    constexpr int Publishes = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!done.load()) {
                const std::uint64_t version = board.Version();
                const auto snapshot = board.Current();
                // Never older than the version read before it, never going
                // back, and its page made from its own rows.
                const bool whole =
                    snapshot->Version() >= version && snapshot->Version() >= last &&
                    (snapshot->Version() == 0 ||
                     (snapshot->Kept(BoardSlot::All).rows.size() == 1 &&
                      snapshot->Kept(BoardSlot::All).rows[0].speed ==
                          static_cast<std::int32_t>(snapshot->Version()) &&
                      snapshot->TablePage().body.find(
                          "<td class=\"speed\">" + std::to_string(snapshot->Version()) + "</td>") !=
                          std::string::npos));
                if (!whole)
                    ++faults;
                last = snapshot->Version();
            }
        });
    }
    for (int i = 1; i <= Publishes; ++i)
        PublishBests(board, {{"n", i, 0}});
    done = true;
    readers.clear();
    QCOMPARE(faults.load(), 0);
    QCOMPARE(board.Current()->Version(), static_cast<std::uint64_t>(Publishes));
}

void TestPublishedBoard::threadCopyFollowsItsOwnBoard()
{
    int wanted = 0;
    PublishedBoard first([&] { ++wanted; });
    PublishedBoard second([] {});
    PublishBests(first, {{"first", 300, 0}});
    PublishBests(second, {{"second", 400, 0}});

    // One thread reading two boards of the same version gets each its own.
    QCOMPARE(first.Latest().Kept(BoardSlot::All).rows.at(0).nick, std::string("first"));
    QCOMPARE(second.Latest().Kept(BoardSlot::All).rows.at(0).nick, std::string("second"));
    QCOMPARE(first.Latest().Kept(BoardSlot::All).rows.at(0).nick, std::string("first"));
    QVERIFY(wanted >= 2); // the copy's reads tell the writer too

    PublishBests(first, {{"newer", 500, 0}});
    QCOMPARE(first.Latest().Version(), 2u);
    QCOMPARE(first.Latest().Kept(BoardSlot::All).rows.at(0).nick, std::string("newer"));

    // A board made where another was, with the same version, is not mistaken for it.
    std::uint64_t version = 0;
    {
        PublishedBoard gone([] {});
        PublishBests(gone, {{"gone", 100, 0}});
        version = gone.Latest().Version();
    }
    PublishedBoard fresh([] {});
    PublishBests(fresh, {{"fresh", 200, 0}});
    QCOMPARE(fresh.Latest().Version(), version);
    QCOMPARE(fresh.Latest().Kept(BoardSlot::All).rows.at(0).nick, std::string("fresh"));
}

QTEST_GUILESS_MAIN(TestPublishedBoard)
#include "tst_PublishedBoard.moc"
