#include "server/store/SqliteScoreStore.h"

#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace
{

// 1: scores and each nick's best. 2: scores also keep their client, indexed
// for finding a repeat.
constexpr int SchemaVersion = 2;

// Past a checkpoint the -wal file is cut back to this, so a burst of adds
// leaves no large file behind.
constexpr int JournalSizeLimit = 4 * 1024 * 1024;
// How long the service waits for another process's lock on the file.
constexpr std::chrono::milliseconds BusyWait(5000);

// Resets a statement when the scope it is used in ends, however it ends: a
// statement left stepped keeps its read transaction open, and with it every
// -wal frame written since, which no checkpoint may then fold back.
class ResetOnExit
{
public:
    explicit ResetOnExit(SQLite::Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.tryReset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    SQLite::Statement& statement_;
};

int StoredSchemaVersion(SQLite::Database& db)
{
    return db.execAndGet("PRAGMA user_version").getInt();
}

void CreateOrUpgradeSchema(SQLite::Database& db)
{
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Another process may have done it while we waited for the lock.
    const int version = StoredSchemaVersion(db);
    if (version < 1) {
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
    }
    if (version < 2) {
        // Scores stored before have no client: '' matches no add.
        db.exec("ALTER TABLE scores ADD COLUMN client TEXT NOT NULL DEFAULT ''");
        db.exec("CREATE INDEX scores_by_repeat ON scores (nick, speed, client, posted_at)");
    }
    db.exec("PRAGMA user_version = " + std::to_string(SchemaVersion));
    transaction.commit();
}

// The schema version of the file, when this version of the service can use it.
int CheckedSchemaVersion(SQLite::Database& db, StoreAccess access)
{
    const int version = StoredSchemaVersion(db);
    if (version > SchemaVersion)
        throw std::runtime_error("it was written by a newer version (schema " +
                                 std::to_string(version) + ")");
    if (version < 1 && access == StoreAccess::ReadOnly)
        throw std::runtime_error("it holds no score table");
    return version;
}

const std::string& WithFolder(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder);
    return path;
}

SQLite::Database TryOpenForWriting(const std::string& path)
{
    SQLite::Database db(WithFolder(path),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
    // SQLite falls back to reading a file it may not write: every add would fail.
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1)
        throw std::runtime_error("the file is read-only; let the service write it and its "
                                 "folder, or start it with --read-only to serve the table "
                                 "without taking adds");
    // The busy timeout before anything else: switching to WAL takes a lock,
    // and another process opening the same new file may hold it for a moment.
    db.setBusyTimeout(static_cast<int>(BusyWait.count()));
    // WAL: readers never wait for the writer, and a commit is one append.
    db.exec("PRAGMA journal_mode = WAL");
    // FULL syncs the log at every commit, so a stored score survives a crash
    // of the machine as well as of the process.
    db.exec("PRAGMA synchronous = FULL");
    db.exec("PRAGMA journal_size_limit = " + std::to_string(JournalSizeLimit));
    if (CheckedSchemaVersion(db, StoreAccess::ReadWrite) < SchemaVersion)
        CreateOrUpgradeSchema(db);
    return db;
}

SQLite::Database OpenForWriting(const std::string& path)
{
    // Instances started together on a new file race to set it up, and SQLite
    // answers some of those races "database is locked" at once, without its
    // busy wait: such an open is tried again, for as long as that wait.
    const auto deadline = std::chrono::steady_clock::now() + BusyWait;
    for (;;) {
        try {
            return TryOpenForWriting(path);
        } catch (const SQLite::Exception& error) {
            if (error.getErrorCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The path as the file name of an SQLite URI.
std::string UriPath(const std::string& path)
{
    std::string uri;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            constexpr char Hex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            uri += '%';
            uri += Hex[byte >> 4];
            uri += Hex[byte & 15];
        } else {
            uri += c;
        }
    }
    return uri;
}

SQLite::Database OpenForReading(const std::string& path)
{
    {
        SQLite::Database db(path, SQLite::OPEN_READONLY | SQLite::OPEN_FULLMUTEX);
        db.setBusyTimeout(static_cast<int>(BusyWait.count()));
        try {
            // The first read opens the -wal and -shm files beside it.
            CheckedSchemaVersion(db, StoreAccess::ReadOnly);
            return db;
        } catch (const SQLite::Exception& error) {
            // Unless its -wal file holds commits that are not in it yet.
            std::error_code noWal;
            const std::uintmax_t walSize = std::filesystem::file_size(path + "-wal", noWal);
            if (error.getErrorCode() != SQLITE_CANTOPEN || (!noWal && walSize > 0))
                throw;
        }
    }
    // A WAL file that nobody has open, in a folder we may not write: there is
    // no -shm to share, so it is read as it stands, without one. Commits that
    // others make to it later are not seen.
    SQLite::Database db("file:" + UriPath(path) + "?immutable=1",
                        SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_FULLMUTEX);
    CheckedSchemaVersion(db, StoreAccess::ReadOnly);
    return db;
}

SQLite::Database Opened(const std::string& path, StoreAccess access)
{
    try {
        return access == StoreAccess::ReadOnly ? OpenForReading(path) : OpenForWriting(path);
    } catch (const SQLite::Exception& error) {
        std::string reason = error.what();
        const int code = error.getErrorCode();
        if (code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_PERM)
            reason += access == StoreAccess::ReadOnly
                          ? " (it must exist and be readable; in a folder the service may "
                            "not write, no -wal file may be left beside it)"
                          : " (the service must be able to write the file and its folder, "
                            "where the -wal and -shm files go)";
        throw std::runtime_error("cannot open the score database " + path + ": " + reason);
    } catch (const std::exception& error) {
        throw std::runtime_error("cannot open the score database " + path + ": " + error.what());
    }
}

} // namespace

SqliteScoreStore::WriteStatements::WriteStatements(SQLite::Database& db)
    : findRepeat(db, "SELECT 1 FROM scores WHERE nick = ? AND speed = ? AND client = ?"
                     " AND posted_at BETWEEN ? AND ? LIMIT 1"),
      insertScore(db, "INSERT INTO scores (nick, speed, posted_at, client) VALUES (?, ?, ?, ?)"),
      // A nick's best moves only on a strictly faster score: a tie keeps the earlier one.
      raiseBest(db, "INSERT INTO best (nick, speed, score_id, posted_at) VALUES (?, ?, ?, ?)"
                    " ON CONFLICT (nick) DO UPDATE SET speed = excluded.speed,"
                    " score_id = excluded.score_id, posted_at = excluded.posted_at"
                    " WHERE excluded.speed > best.speed")
{
}

SqliteScoreStore::SqliteScoreStore(const std::string& path, StoreAccess access)
    : path_(path), db_(Opened(path, access)),
      top_(db_, "SELECT nick, speed, posted_at, score_id FROM best ORDER BY speed DESC, score_id"
                " LIMIT ?"),
      // The window of the boards is read at start and at midnight UTC, a past
      // board once when it is first asked for: a scan, which an index on
      // posted_at would spare at the cost of every add.
      between_(db_, "SELECT nick, speed, posted_at, id FROM scores"
                    " WHERE posted_at >= ? AND posted_at < ? ORDER BY id"),
      after_(db_, "SELECT nick, speed, posted_at, id FROM scores WHERE id > ? ORDER BY id"),
      // scores_by_repeat begins with the nick.
      ofNick_(db_, "SELECT nick, speed, posted_at, id FROM scores WHERE nick = ? ORDER BY id"),
      // Changes on this connection whenever another connection has committed.
      dataVersion_(db_, "PRAGMA data_version")
{
    const std::optional<FileIdentity> opened = IdentityAt(path_);
    if (!opened)
        throw std::runtime_error("cannot open the score database " + path_ + ": " +
                                 std::strerror(errno));
    opened_ = *opened;
    if (access == StoreAccess::ReadWrite)
        writes_.emplace(db_);
}

std::optional<SqliteScoreStore::FileIdentity> SqliteScoreStore::IdentityAt(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

void SqliteScoreStore::ThrowIfFileReplaced() const
{
    // One stat() beside a commit's sync: what is committed must land in the
    // file the next start opens, not in one that is gone.
    if (IdentityAt(path_) != opened_)
        throw StoreUnavailable("the score database " + path_ +
                               " has been deleted or replaced since the service opened it; "
                               "restart the service to use the file there now");
}

bool SqliteScoreStore::StoredBefore(const NewScore& score)
{
    SQLite::Statement& query = writes_->findRepeat;
    const ResetOnExit reset(query);
    query.bind(1, score.nick.data(), static_cast<int>(score.nick.size()));
    query.bind(2, score.speed);
    query.bind(3, score.client);
    query.bind(4, score.postedAt - RepeatWindowSeconds);
    query.bind(5, score.postedAt);
    return query.executeStep();
}

void SqliteScoreStore::InsertScore(const NewScore& score)
{
    SQLite::Statement& insert = writes_->insertScore;
    {
        const ResetOnExit reset(insert);
        insert.bind(1, score.nick.data(), static_cast<int>(score.nick.size()));
        insert.bind(2, score.speed);
        insert.bind(3, score.postedAt);
        insert.bind(4, score.client);
        insert.exec();
    }
    SQLite::Statement& raise = writes_->raiseBest;
    const ResetOnExit reset(raise);
    raise.bind(1, score.nick.data(), static_cast<int>(score.nick.size()));
    raise.bind(2, score.speed);
    raise.bind(3, db_.getLastInsertRowid());
    raise.bind(4, score.postedAt);
    raise.exec();
}

void SqliteScoreStore::Add(const std::vector<NewScore>& scores)
{
    if (!writes_)
        throw std::logic_error("the score database " + path_ + " is open for reading only");
    try {
        SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
        bool changed = false;
        // Each score is looked for among the ones before it in the batch too.
        for (const NewScore& score : scores) {
            if (!StoredBefore(score)) {
                InsertScore(score);
                changed = true;
            }
        }
        ThrowIfFileReplaced();
        transaction.commit();
        if (changed)
            ++ownCommits_;
    } catch (const SQLite::Exception& error) {
        // Another process has held the file's write lock past the busy
        // timeout: nothing was stored, and a later add may well get through.
        if ((error.getErrorCode() & 0xFF) == SQLITE_BUSY)
            throw StoreUnavailable("the score database " + path_ + " is locked by another process");
        throw;
    }
}

std::vector<RankedScore> SqliteScoreStore::Top(int limit)
{
    std::vector<RankedScore> rows;
    const ResetOnExit reset(top_);
    top_.bind(1, limit > 0 ? limit : -1); // a negative limit is none
    while (top_.executeStep()) {
        const SQLite::Column nick = top_.getColumn(0);
        rows.push_back(RankedScore{std::string(static_cast<const char*>(nick.getBlob()),
                                               static_cast<std::size_t>(nick.getBytes())),
                                   top_.getColumn(1).getInt(), top_.getColumn(2).getInt64(),
                                   top_.getColumn(3).getInt64()});
    }
    top_.reset(); // ends its read transaction before this connection writes again
    return rows;
}

std::string SqliteScoreStore::ChangeMark()
{
    const ResetOnExit reset(dataVersion_);
    if (!dataVersion_.executeStep())
        throw std::runtime_error("PRAGMA data_version gave no row");
    const std::int64_t version = dataVersion_.getColumn(0).getInt64();
    dataVersion_.reset(); // likewise
    return std::to_string(version) + "/" + std::to_string(ownCommits_);
}

std::vector<StoredScore> SqliteScoreStore::ReadScores(SQLite::Statement& query)
{
    std::vector<StoredScore> scores;
    while (query.executeStep()) {
        const SQLite::Column nick = query.getColumn(0);
        scores.push_back(StoredScore{std::string(static_cast<const char*>(nick.getBlob()),
                                                 static_cast<std::size_t>(nick.getBytes())),
                                     query.getColumn(1).getInt(), query.getColumn(2).getInt64(),
                                     query.getColumn(3).getInt64()});
    }
    query.reset(); // ends its read transaction before this connection writes again
    return scores;
}

std::vector<StoredScore> SqliteScoreStore::ScoresBetween(std::int64_t from, std::int64_t to)
{
    const ResetOnExit reset(between_);
    between_.bind(1, from);
    between_.bind(2, to);
    return ReadScores(between_);
}

std::vector<StoredScore> SqliteScoreStore::ScoresAfter(std::int64_t afterId)
{
    const ResetOnExit reset(after_);
    after_.bind(1, afterId);
    return ReadScores(after_);
}

std::vector<StoredScore> SqliteScoreStore::ScoresOf(const std::string& nick)
{
    const ResetOnExit reset(ofNick_);
    ofNick_.bind(1, nick.data(), static_cast<int>(nick.size()));
    return ReadScores(ofNick_);
}
