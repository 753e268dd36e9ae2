#pragma once

#include "server/store/ScoreStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// The scores in one SQLite file on this machine: WAL, synced at every commit.
// Several processes may open the same file; each sees the others' commits.
class SqliteScoreStore final : public ScoreStore
{
public:
    // Opens (and creates or upgrades) the file; throws std::runtime_error,
    // naming the file, when it cannot, or when the file or its folder is
    // read-only. With StoreAccess::ReadOnly it only reads a file that exists:
    // nothing is created or upgraded, and Add() must not be called.
    explicit SqliteScoreStore(const std::string& path, StoreAccess access = StoreAccess::ReadWrite);

    // Throws StoreUnavailable, storing nothing, once the file at the path is
    // no longer the one opened (deleted, or another renamed over it) or has
    // been emptied or overwritten in place (then for good), while the disk is
    // full, and on an I/O error. A commit is answered only once the file has
    // been found whole after it.
    void Add(const std::vector<NewScore>& scores) override;
    std::vector<RankedScore> Top(int limit) override;
    std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) override;
    std::vector<StoredScore> ScoresAfter(std::int64_t afterId) override;
    std::vector<StoredScore> ScoresOf(const std::string& nick) override;
    std::string ChangeMark() override;
    std::string HandChangeMark() override;
    // Asking costs a read transaction: at most a hundred times a second, so a
    // busy table page is still served from memory while other processes'
    // commits show within 10 ms.
    std::chrono::milliseconds ChangeCheckInterval() const override
    {
        return std::chrono::milliseconds(10);
    }
    std::string Description() const override { return path_; }
    // The file replaced or damaged, or the disk still full.
    void CheckWritable() override;

private:
    // Which file the path named when it was opened.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    // What only adds use: not prepared on a file opened read-only.
    struct WriteStatements {
        explicit WriteStatements(SQLite::Database& db);
        SQLite::Statement findRepeat;
        SQLite::Statement insertScore;
        SQLite::Statement raiseBest;
    };

    static std::optional<FileIdentity> IdentityAt(const std::string& path);
    bool StoredBefore(const NewScore& score);
    void InsertScore(const NewScore& score);
    // Throws StoreUnavailable once the file at the path is no longer the one
    // opened, or no longer whole; a damaged file stays so.
    void ThrowIfFileUnsound();
    std::uint64_t FreeBytes() const;
    // sqlite3_wal_hook: how long the -wal file is after a commit.
    static int CountWalFrames(void* store, sqlite3* db, const char* name, int frames);
    void FoldWalBack();

    // Frames in the -wal file past which a commit folds it back: SQLite's
    // own default for its automatic checkpoint.
    static constexpr int CheckpointFrames = 1000;

    // Free space on the disk past which a full disk is taken as having room again.
    static constexpr std::uint64_t FreeForAdds = 1024 * 1024;
    // The rows of a statement of scores, bound and ready to step.
    static std::vector<StoredScore> ReadScores(SQLite::Statement& query);

    std::string path_;
    SQLite::Database db_;
    FileIdentity opened_;
    int file_ = -1; // the file's bytes, for SqliteFileDamage(); never closed (see there)
    std::uint32_t pageSize_ = 0;
    std::optional<std::string> damage_; // why the file is no longer to be written
    bool diskFull_ = false;
    int walFrames_ = 0;
    std::optional<WriteStatements> writes_;
    SQLite::Statement top_;
    SQLite::Statement between_;
    SQLite::Statement after_;
    SQLite::Statement ofNick_;
    SQLite::Statement dataVersion_;
    // data_version leaves out this connection's own commits; they are counted here.
    std::uint64_t ownCommits_ = 0;
};
