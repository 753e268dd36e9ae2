#include "server/store/SqliteScoreStore.h"

#include "server/store/HiddenMarks.h"
#include "server/store/SqliteFile.h"
#include "server/store/SqliteFileCheck.h"

#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace
{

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
} // namespace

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
    : path_(path), db_(OpenSqliteScoreFile(path, access)),
      top_(db_, "SELECT nick, speed, posted_at, score_id FROM best ORDER BY speed DESC, score_id"
                " LIMIT ?"),
      // The window of the boards is read at start and at midnight UTC, a past
      // board once when it is first asked for: a scan, which an index on
      // posted_at would spare at the cost of every add. Scores a moderator
      // hid are on no board.
      between_(db_, "SELECT nick, speed, posted_at, id FROM scores"
                    " WHERE posted_at >= ? AND posted_at < ? AND hidden = 0 ORDER BY id"),
      after_(db_, "SELECT nick, speed, posted_at, id FROM scores WHERE id > ? AND hidden = 0"
                  " ORDER BY id"),
      // scores_by_repeat begins with the nick.
      ofNick_(db_, "SELECT nick, speed, posted_at, id FROM scores WHERE nick = ? AND hidden = 0"
                   " ORDER BY id"),
      // Changes on this connection whenever another connection has committed.
      dataVersion_(db_, "PRAGMA data_version")
{
    const std::optional<FileIdentity> opened = IdentityAt(path_);
    if (!opened)
        throw std::runtime_error("cannot open the score database " + path_ + ": " +
                                 std::strerror(errno));
    opened_ = *opened;
    file_ = SqliteFileReader(path_, opened_.device, opened_.inode);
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

void SqliteScoreStore::CheckWritable()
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

std::string SqliteScoreStore::HandChangeMark()
{
    SQLite::Statement query(db_, "SELECT changes FROM hand_changes WHERE id = 1");
    return query.executeStep() ? query.getColumn(0).getString() : std::string();
}
