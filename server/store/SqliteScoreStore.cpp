#include "server/store/SqliteScoreStore.h"

#include "server/store/HiddenMarks.h"
#include "server/store/SqliteFileCheck.h"

#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{

// 1: scores and each nick's best. 2: scores also keep their client, indexed
// for finding a repeat. 3: scores may be hidden by a moderator, one by one or
// by nick; triggers keep each nick's best right whatever changes the scores.
constexpr int SchemaVersion = 3;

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

// A nick's best again from its scores that show, after a change the add path
// does not make: a score deleted, hidden or changed, by a moderator or by
// hand in SQL. Ties go to the earlier score.
constexpr const char* BestAgain = "DELETE FROM best WHERE nick = {n};"
                                  " INSERT INTO best (nick, speed, score_id, posted_at)"
                                  " SELECT nick, speed, id, posted_at FROM scores"
                                  " WHERE nick = {n} AND hidden = 0"
                                  " ORDER BY speed DESC, id LIMIT 1;";

std::string BestAgainFor(const std::string& nick)
{
    std::string sql = BestAgain;
    for (std::size_t at; (at = sql.find("{n}")) != std::string::npos;)
        sql.replace(at, 3, nick);
    return sql;
}

void AddModeration(SQLite::Database& db)
{
    db.exec("ALTER TABLE scores ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0");
    // Nicks hidden as a whole: their later scores are stored hidden too.
    db.exec("CREATE TABLE hidden_nicks (nick BLOB PRIMARY KEY) WITHOUT ROWID");
    db.exec("CREATE TRIGGER scores_deleted AFTER DELETE ON scores BEGIN " +
            BestAgainFor("old.nick") + " END");
    db.exec("CREATE TRIGGER scores_changed AFTER UPDATE OF nick, speed, posted_at, hidden"
            " ON scores BEGIN " +
            BestAgainFor("old.nick") + BestAgainFor("new.nick") + " END");
}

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
    if (version < 3)
        AddModeration(db);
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

// A file this size or smaller is checked at every start: a quick_check reads
// all of it, some 0.3 s for 256 MiB from the page cache.
constexpr std::uintmax_t QuickCheckedBytes = 256 * 1024 * 1024;

// A file the service does not start on; its message says what to do.
class DamagedFile : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

DamagedFile DamagedAtStart(const std::string& path, const std::string& found)
{
    return DamagedFile(
        "the score database " + path + " is damaged (" + found +
        "); the service does not start on it. See what is wrong with quelvarin-highscores --db " +
        path +
        " --check, then stop every instance and put back a copy made with --backup, or "
        "move the file away to start with an empty table");
}

// SQLite's quick_check of a file that is small enough; throws when it finds damage.
void QuickCheck(SQLite::Database& db, const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > QuickCheckedBytes)
        return;
    SQLite::Statement check(db, "PRAGMA quick_check(1)");
    if (check.executeStep() && check.getColumn(0).getString() != "ok") {
        std::string found = check.getColumn(0).getString();
        std::replace(found.begin(), found.end(), '\n', ' '); // one log line
        throw DamagedAtStart(path, "quick_check: " + found);
    }
}

SQLite::Database Opened(const std::string& path, StoreAccess access)
{
    try {
        SQLite::Database db =
            access == StoreAccess::ReadOnly ? OpenForReading(path) : OpenForWriting(path);
        QuickCheck(db, path);
        return db;
    } catch (const DamagedFile&) {
        throw;
    } catch (const SQLite::Exception& error) {
        std::string reason = error.what();
        const int code = error.getErrorCode();
        if ((code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB)
            throw DamagedAtStart(path, reason);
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

// A descriptor for reading the bytes of the file (`device`, `inode`) at
// `path`: one per file for the life of the process, never closed, since a
// close() drops every POSIX lock the process holds on the file, those of
// SQLite's connections to it included (SQLite keeps its own descriptors open
// for the same reason). -1 when it cannot be opened.
int ReaderOf(const std::string& path, dev_t device, ino_t inode)
{
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, int> readers;
    const std::lock_guard lock(mutex);
    const auto known = readers.find({device, inode});
    if (known != readers.end())
        return known->second;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (file < 0 || ::fstat(file, &status) != 0 || status.st_dev != device ||
        status.st_ino != inode)
        return -1; // leaks nothing but a descriptor of a file replaced just now
    readers.emplace(std::pair{device, inode}, file);
    return file;
}

} // namespace

SQLite::Database OpenSqliteScoreFile(const std::string& path, StoreAccess access)
{
    return Opened(path, access);
}

SqliteScoreStore::WriteStatements::WriteStatements(SQLite::Database& db)
    : findRepeat(db, "SELECT 1 FROM scores WHERE nick = ? AND speed = ? AND client = ?"
                     " AND posted_at BETWEEN ? AND ? LIMIT 1"),
      // A score of a hidden nick is stored hidden.
      insertScore(db, "INSERT INTO scores (nick, speed, posted_at, client, hidden)"
                      " VALUES (?1, ?2, ?3, ?4, CASE WHEN EXISTS (SELECT 1 FROM hidden_nicks"
                      " WHERE nick = ?1) THEN " +
                          std::to_string(HiddenByNick) + " ELSE 0 END)"),
      // A nick's best moves only on a strictly faster score that shows: a
      // tie keeps the earlier one.
      raiseBest(db, "INSERT INTO best (nick, speed, score_id, posted_at)"
                    " SELECT ?1, ?2, ?3, ?4 WHERE NOT EXISTS"
                    " (SELECT 1 FROM hidden_nicks WHERE nick = ?1)"
                    " ON CONFLICT (nick) DO UPDATE SET speed = excluded.speed,"
                    " score_id = excluded.score_id, posted_at = excluded.posted_at"
                    " WHERE excluded.speed > best.speed")
{
}

SqliteScoreStore::SqliteScoreStore(const std::string& path, StoreAccess access)
    : path_(path), db_(Opened(path, access)),
      top_(db_, "SELECT nick, speed, posted_at FROM best ORDER BY speed DESC, score_id LIMIT ?"),
      // Changes on this connection whenever another connection has committed.
      dataVersion_(db_, "PRAGMA data_version")
{
    const std::optional<FileIdentity> opened = IdentityAt(path_);
    if (!opened)
        throw std::runtime_error("cannot open the score database " + path_ + ": " +
                                 std::strerror(errno));
    opened_ = *opened;
    file_ = ReaderOf(path_, opened_.device, opened_.inode);
    if (file_ < 0)
        throw std::runtime_error("cannot open the score database " + path_ + ": " +
                                 std::strerror(errno));
    pageSize_ = static_cast<std::uint32_t>(db_.execAndGet("PRAGMA page_size").getInt());
    if (access == StoreAccess::ReadWrite) {
        writes_.emplace(db_);
        // The -wal file is folded back by Add() itself, after a commit has
        // been answered for: SQLite's own automatic checkpoint runs inside
        // the COMMIT and hands its failure (a full disk, which the file's
        // growth hits first) to it, so that a score committed would be
        // answered 503.
        sqlite3_wal_hook(db_.getHandle(), &SqliteScoreStore::CountWalFrames, this);
    }
}

int SqliteScoreStore::CountWalFrames(void* store, sqlite3*, const char*, int frames)
{
    static_cast<SqliteScoreStore*>(store)->walFrames_ = frames;
    return SQLITE_OK;
}

void SqliteScoreStore::FoldWalBack()
{
    if (walFrames_ < CheckpointFrames)
        return;
    // What it cannot fold back now (another process reading, a full disk)
    // it tries again after the next commit; the -wal file grows meanwhile.
    int logFrames = 0;
    int folded = 0;
    if (sqlite3_wal_checkpoint_v2(db_.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                  &folded) == SQLITE_OK)
        walFrames_ = 0;
}

std::optional<SqliteScoreStore::FileIdentity> SqliteScoreStore::IdentityAt(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

void SqliteScoreStore::ThrowIfFileUnsound()
{
    if (damage_)
        throw StoreUnavailable(*damage_, StoreFault::Damaged);
    // One stat() beside a commit's sync: what is committed must land in the
    // file the next start opens, not in one that is gone.
    if (IdentityAt(path_) != opened_)
        throw StoreUnavailable("the score database " + path_ +
                                   " has been deleted or replaced since the service opened it; "
                                   "restart the service to use the file there now",
                               StoreFault::FileGone);
    // And the file's own bytes: one emptied or overwritten in place (a
    // truncate, a copy over it) would take every score answered 200 with it.
    // Another instance's checkpoint may be writing the file this moment, its
    // header grown before its pages: only a fault that stays counts.
    std::optional<std::string> damage = SqliteFileDamage(file_, pageSize_);
    for (int again = 0; damage && again < 3; ++again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        damage = SqliteFileDamage(file_, pageSize_);
    }
    if (damage) {
        damage_ = "the score database " + path_ + " was damaged while the service ran (" + *damage +
                  "): stop every instance, then put back a copy made with --backup, or "
                  "check what is left with --check";
        throw StoreUnavailable(*damage_, StoreFault::Damaged);
    }
}

void SqliteScoreStore::Probe()
{
    ThrowIfFileUnsound();
    if (diskFull_ && FreeBytes() < FreeForAdds)
        throw StoreUnavailable("the disk of the score database " + path_ + " is full",
                               StoreFault::DiskFull);
}

std::uint64_t SqliteScoreStore::FreeBytes() const
{
    struct statvfs disk = {};
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0)
        return 0;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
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
    if (damage_)
        throw StoreUnavailable(*damage_, StoreFault::Damaged);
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
        ThrowIfFileUnsound();
        transaction.commit();
        if (changed)
            ++ownCommits_;
        diskFull_ = false;
        FoldWalBack();
    } catch (const SQLite::Exception& error) {
        switch (error.getErrorCode() & 0xFF) {
        case SQLITE_BUSY:
            // Another process has held the file's write lock past the busy
            // timeout: nothing was stored, and a later add may well get through.
            throw StoreUnavailable("the score database " + path_ + " is locked by another process",
                                   StoreFault::Locked);
        case SQLITE_FULL:
            // Nothing was stored; the next add tries again, and goes through
            // as soon as there is room.
            diskFull_ = true;
            throw StoreUnavailable("the disk of the score database " + path_ + " is full",
                                   StoreFault::DiskFull);
        case SQLITE_IOERR:
            throw StoreUnavailable("the disk failed a read or write of the score database " +
                                       path_ + " (" + error.what() + ")",
                                   StoreFault::IoError);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            damage_ = "the score database " + path_ + " was damaged while the service ran (" +
                      error.what() +
                      "): stop every instance, then put back a copy made with --backup, or "
                      "check what is left with --check";
            throw StoreUnavailable(*damage_, StoreFault::Damaged);
        default:
            throw;
        }
    }
    // Committed; the file is checked once more before the scores are answered.
    ThrowIfFileUnsound();
}

std::vector<RankedScore> SqliteScoreStore::Top(int limit)
{
    std::vector<RankedScore> rows;
    const ResetOnExit reset(top_);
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
    const ResetOnExit reset(dataVersion_);
    if (!dataVersion_.executeStep())
        throw std::runtime_error("PRAGMA data_version gave no row");
    const std::int64_t version = dataVersion_.getColumn(0).getInt64();
    dataVersion_.reset(); // likewise
    return std::to_string(version) + "/" + std::to_string(ownCommits_);
}
