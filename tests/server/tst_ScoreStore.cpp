// The score store itself, on either database: batches of scores committed
// together, and the table of each nick's best that comes out of them.
#include "StoredScores.h"
#include "TestStore.h"

#include "server/store/ScoreStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{

// "nick:speed:postedAt[:client]" separated by blanks, batches separated by
// " | "; nicks are percent-encoded bytes. A score without a client has one
// of its own, so it is never a repeat.
std::vector<std::vector<NewScore>> Batches(const QString& written)
{
    std::vector<std::vector<NewScore>> batches;
    // Counts across all batches: in "a:1:1 | b:2:2:c d:3:3" a gets client1 and d gets client2.
    int scores = 0;
    for (const QString& batch : written.split(u'|', Qt::SkipEmptyParts)) {
        batches.emplace_back();
        // The blanks around a bar would otherwise give empty scores. Fields are not checked, so
        // each score needs at least its first three.
        for (const QString& score : batch.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList fields = score.split(u':');
            // Decoding comes after splitting, so a nick can hold a blank, a colon or a bar as %20,
            // %3A or %7C.
            batches.back().push_back(NewScore{
                QByteArray::fromPercentEncoding(fields[0].toLatin1()).toStdString(),
                fields[1].toInt(), fields[2].toLongLong(),
                fields.size() > 3 ? fields[3].toStdString() : "client" + std::to_string(++scores)});
        }
    }
    return batches;
}

// The table as "nick speed postedAt" rows, nicks percent-encoded.
QStringList Rows(const std::vector<RankedScore>& table)
{
    QStringList rows;
    for (const RankedScore& row : table)
        rows << QString("%1 %2 %3")
                    .arg(QString::fromLatin1(
                        QByteArray::fromStdString(row.nick).toPercentEncoding()))
                    .arg(row.speed)
                    .arg(row.postedAt);
    return rows;
}

} // namespace

// Each data row opens a store of its own through NewStore(), so no row sees the scores of another.
class TestScoreStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void batchesKeepEachNicksBest_data();
    void batchesKeepEachNicksBest();
    void batchOfAThousand();
    void repeatsAreStoredOnce_data();
    void repeatsAreStoredOnce();

private:
    std::unique_ptr<ScoreStore> NewStore(std::string* database = nullptr);

    // QTemporaryDir deletes its folder when it goes, so the folders are held here while a store or
    // StoredScores() still uses the file inside.
    std::vector<std::unique_ptr<QTemporaryDir>> folders_;
};

void TestScoreStore::initTestCase()
{
    qInfo("scores in %s", TestingPostgres() ? "PostgreSQL" : "SQLite");
}

// Null when there is no database, with the reason printed as a warning; the tests check for it
// before using the store. `database`, when given, receives the name, so that a test can read the
// same database with StoredScores().
std::unique_ptr<ScoreStore> TestScoreStore::NewStore(std::string* database)
{
    // Each store its own folder for an SQLite file, or its own PostgreSQL database.
    const QTemporaryDir& folder = *folders_.emplace_back(std::make_unique<QTemporaryDir>());
    QString problem;
    const std::string name = NewTestDatabase(folder, problem);
    if (name.empty())
        qWarning("%s", qPrintable(problem));
    if (database != nullptr)
        *database = name;
    return name.empty() ? nullptr : OpenScoreStore(name);
}

void TestScoreStore::batchesKeepEachNicksBest_data()
{
    QTest::addColumn<QString>("batches");
    QTest::addColumn<QStringList>("table");

    // a reaches 500 at 2 and again at 4, and the first one stays. b's equal 500 came in after it,
    // so b ranks second.
    QTest::newRow("fastest of a batch, earliest of equals")
        << "a:300:1 a:500:2 b:500:3 a:500:4 a:499:5" << QStringList{"a 500 2", "b 500 3"};
    QTest::newRow("a tie keeps the earlier best")
        << "a:500:1 | b:400:2 a:500:3 | a:500:4" << QStringList{"a 500 1", "b 400 2"};
    // b passes a by going from 400 to 600; its later 450 and a's 499 change nothing.
    QTest::newRow("only strictly faster moves the best")
        << "a:500:1 b:400:2 | b:600:3 a:499:4 | b:450:5" << QStringList{"b 600 3", "a 500 1"};
    // b ranks first although its time, 9, is later than a's 1, because its batch was added first.
    QTest::newRow("equal speeds rank by arrival, not by time")
        << "b:500:9 | a:500:1" << QStringList{"b 500 9", "a 500 1"};
    // None of these nicks is valid UTF-8, and the first two differ only in their last byte, yet
    // each must come back whole in its own row.
    QTest::newRow("nicks are bytes")
        << "%A3%F3d%9F:260:1 %A3%F3d:260:2 %A0x%FF:100:3"
        << QStringList{"%A3%F3d%9F 260 1", "%A3%F3d 260 2", "%A0x%FF 100 3"};
}

void TestScoreStore::batchesKeepEachNicksBest()
{
    QFETCH(QString, batches);
    QFETCH(QStringList, table);
    const std::unique_ptr<ScoreStore> store = NewStore();
    QVERIFY(store);
    for (const std::vector<NewScore>& batch : Batches(batches)) {
        const std::string before = store->ChangeMark();
        store->Add(batch);
        // The mark has to move even when the table does not, as with the last batch of "only
        // strictly faster moves the best", where b's 450 is below its 600.
        QVERIFY(store->ChangeMark() != before);
    }
    QCOMPARE(Rows(store->Top(100)), table);
}

void TestScoreStore::batchOfAThousand()
{
    // The most the service's writer puts in one commit.
    const std::unique_ptr<ScoreStore> store = NewStore();
    QVERIFY(store);
    std::vector<NewScore> batch;
    // Nicks run from n0 to n399 and speeds from 1 to 997, then start over. n196 gets 197, 597 and
    // 997. The client is the same throughout, but a nick never comes twice with the same speed, so
    // none of these is a repeat.
    for (int i = 0; i < 1000; ++i)
        batch.push_back(NewScore{"n" + std::to_string(i % 400), 1 + i % 997, i, "client"});
    store->Add(batch);
    const std::vector<RankedScore> top = store->Top(1000);
    // A thousand rows are asked for, but there is one for each nick.
    QCOMPARE(top.size(), std::size_t(400));
    // The fastest is 997, at i = 996; n396 came with 397 (i = 396) and 797 (i = 796).
    QCOMPARE(Rows({top.front()}), QStringList{"n196 997 996"});
    for (const RankedScore& row : top)
        if (row.nick == "n396")
            QCOMPARE(row.speed, 797);
}

void TestScoreStore::repeatsAreStoredOnce_data()
{
    QTest::addColumn<QString>("batches");
    QTest::addColumn<int>("stored");

    // The limit is inclusive: 160 is 60 seconds after 100 and still a repeat, while 161 in the row
    // further down is stored.
    QTest::newRow("again within a minute") << "a:500:100:c | a:500:160:c" << 1;
    QTest::newRow("twice in one batch") << "a:500:100:c a:500:100:c" << 1;
    QTest::newRow("a minute and a second later") << "a:500:100:c | a:500:161:c" << 2;
    QTest::newRow("from another client") << "a:500:100:c | a:500:100:d" << 2;
    QTest::newRow("another speed") << "a:500:100:c | a:501:100:c" << 2;
    QTest::newRow("another nick") << "a:500:100:c | A:500:100:c" << 2;
    // The score at 150 repeats the one at 100 and is dropped. The one at 200 is only 50 seconds
    // after that repeat but 100 after the stored score, so it counts, which makes two.
    QTest::newRow("measured from the stored one, not the repeat")
        << "a:500:100:c | a:500:150:c | a:500:200:c" << 2;
}

void TestScoreStore::repeatsAreStoredOnce()
{
    QFETCH(QString, batches);
    QFETCH(int, stored);
    std::string database;
    const std::unique_ptr<ScoreStore> store = NewStore(&database);
    QVERIFY(store);
    for (const std::vector<NewScore>& batch : Batches(batches))
        store->Add(batch);
    // Counted in the database itself, since Top() gives one row for each nick and would not show
    // whether a second score was stored.
    QCOMPARE(StoredScores(database).size(), std::size_t(stored));
}

QTEST_GUILESS_MAIN(TestScoreStore)
#include "tst_ScoreStore.moc"
