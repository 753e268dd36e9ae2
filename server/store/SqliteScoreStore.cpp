#include "server/store/SqliteScoreStore.h"

#include <SQLiteCpp/Transaction.h>

#include <filesystem>
#include <stdexcept>

namespace
{

constexpr int SchemaVersion = 1;

int StoredSchemaVersion(SQLite::Database& db)
{
    return db.execAndGet("PRAGMA user_version").getInt();
}

SQLite::Database& Prepared(SQLite::Database& db)
{
    // The busy timeout before anything else: switching to WAL takes a lock,
    // and another process opening the same new file may hold it for a moment.
    db.setBusyTimeout(5000);
    // WAL: readers never wait for the writer, and a commit is one append.
    db.exec("PRAGMA journal_mode = WAL");
    // FULL syncs the log at every commit, so a stored score survives a crash
    // of the machine as well as of the process.
    db.exec("PRAGMA synchronous = FULL");

    const int version = StoredSchemaVersion(db);
    if (version > SchemaVersion)
        throw std::runtime_error("the score database was written by a newer version (schema " +
                                 std::to_string(version) + ")");
    if (version < SchemaVersion) {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Another process may have created the schema while we waited for the lock.
        if (StoredSchemaVersion(db) < 1) {
            db.exec("CREATE TABLE scores ("
                    "  id INTEGER PRIMARY KEY,"
                    "  nick BLOB NOT NULL,"
                    "  speed INTEGER NOT NULL,"
                    "  posted_at INTEGER NOT NULL)");
            db.exec("CREATE TABLE best ("
                    "  nick BLOB PRIMARY KEY,"
                    "  speed INTEGER NOT NULL,"
                    "  score_id INTEGER NOT NULL,"
                    "  posted_at INTEGER NOT NULL) WITHOUT ROWID");
            db.exec("CREATE INDEX best_by_rank ON best (speed DESC, score_id)");
            db.exec("PRAGMA user_version = 1");
        }
        transaction.commit();
    }
    return db;
}

} // namespace

namespace
{

const std::string& WithFolder(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder);
    return path;
}

} // namespace

SqliteScoreStore::SqliteScoreStore(const std::string& path)
    : path_(path),
      db_(WithFolder(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX),
      insertScore_(Prepared(db_), "INSERT INTO scores (nick, speed, posted_at) VALUES (?, ?, ?)"),
      // A nick's best moves only on a strictly faster score: a tie keeps the earlier one.
      raiseBest_(db_, "INSERT INTO best (nick, speed, score_id, posted_at) VALUES (?, ?, ?, ?)"
                      " ON CONFLICT (nick) DO UPDATE SET speed = excluded.speed,"
                      " score_id = excluded.score_id, posted_at = excluded.posted_at"
                      " WHERE excluded.speed > best.speed"),
      top_(db_, "SELECT nick, speed, posted_at FROM best ORDER BY speed DESC, score_id LIMIT ?"),
      // Changes on this connection whenever another connection has committed.
      dataVersion_(db_, "PRAGMA data_version")
{
}

void SqliteScoreStore::Add(const std::vector<NewScore>& scores)
{
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    for (const NewScore& score : scores) {
        insertScore_.reset();
        insertScore_.bind(1, score.nick.data(), static_cast<int>(score.nick.size()));
        insertScore_.bind(2, score.speed);
        insertScore_.bind(3, score.postedAt);
        insertScore_.exec();
        const std::int64_t id = db_.getLastInsertRowid();

        raiseBest_.reset();
        raiseBest_.bind(1, score.nick.data(), static_cast<int>(score.nick.size()));
        raiseBest_.bind(2, score.speed);
        raiseBest_.bind(3, id);
        raiseBest_.bind(4, score.postedAt);
        raiseBest_.exec();
    }
    transaction.commit();
    ++ownCommits_;
}

std::vector<RankedScore> SqliteScoreStore::Top(int limit)
{
    std::vector<RankedScore> rows;
    top_.reset();
    top_.bind(1, limit);
    while (top_.executeStep()) {
        const SQLite::Column nick = top_.getColumn(0);
        rows.push_back(RankedScore{std::string(static_cast<const char*>(nick.getBlob()),
                                               static_cast<std::size_t>(nick.getBytes())),
                                   top_.getColumn(1).getInt(), top_.getColumn(2).getInt64()});
    }
    top_.reset(); // ends its read transaction before this connection writes again
    return rows;
}

std::string SqliteScoreStore::ChangeMark()
{
    dataVersion_.reset();
    if (!dataVersion_.executeStep())
        throw std::runtime_error("PRAGMA data_version gave no row");
    const std::int64_t version = dataVersion_.getColumn(0).getInt64();
    dataVersion_.reset(); // likewise
    return std::to_string(version) + "/" + std::to_string(ownCommits_);
}
