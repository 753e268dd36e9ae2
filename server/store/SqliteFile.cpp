#include "server/store/SqliteFile.h"

#include "server/store/HiddenMarks.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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
    // Changes other than adds, counted for the boards to be read afresh.
    db.exec("CREATE TABLE hand_changes (id INTEGER PRIMARY KEY, changes INTEGER NOT NULL)");
    db.exec("INSERT INTO hand_changes VALUES (1, 0)");
    const std::string count = " UPDATE hand_changes SET changes = changes + 1 WHERE id = 1;";
    db.exec("CREATE TRIGGER scores_deleted AFTER DELETE ON scores BEGIN " +
            BestAgainFor("old.nick") + count + " END");
    db.exec("CREATE TRIGGER scores_changed AFTER UPDATE OF nick, speed, posted_at, hidden"
            " ON scores BEGIN " +
            BestAgainFor("old.nick") + BestAgainFor("new.nick") + count + " END");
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

} // namespace

SQLite::Database OpenSqliteScoreFile(const std::string& path, StoreAccess access)
{
    return Opened(path, access);
}

int SqliteFileReader(const std::string& path, dev_t device, ino_t inode)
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
