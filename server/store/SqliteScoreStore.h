#pragma once

#include "server/store/ScoreStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>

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
    // no longer the one opened (deleted, or another renamed over it).
    void Add(const std::vector<NewScore>& scores) override;
    std::vector<RankedScore> Top(int limit) override;
    std::string ChangeMark() override;
    // Asking costs a read transaction: at most a hundred times a second, so a
    // busy table page is still served from memory while other processes'
    // commits show within 10 ms.
    std::chrono::milliseconds ChangeCheckInterval() const override
    {
        return std::chrono::milliseconds(10);
    }
    std::string Description() const override { return path_; }
    void CheckWritable() override { ThrowIfFileReplaced(); }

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
    void ThrowIfFileReplaced() const;

    std::string path_;
    SQLite::Database db_;
    FileIdentity opened_;
    std::optional<WriteStatements> writes_;
    SQLite::Statement top_;
    SQLite::Statement dataVersion_;
    // data_version leaves out this connection's own commits; they are counted here.
    std::uint64_t ownCommits_ = 0;
};
