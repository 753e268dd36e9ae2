#pragma once

#include "server/store/ScoreStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>

// The scores in one SQLite file on this machine: WAL, synced at every commit.
// Several processes may open the same file; each sees the others' commits.
class SqliteScoreStore final : public ScoreStore
{
public:
    // Opens (and creates or upgrades) the file; throws SQLite::Exception or
    // std::runtime_error when it cannot.
    explicit SqliteScoreStore(const std::string& path);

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

private:
    std::string path_;
    SQLite::Database db_;
    SQLite::Statement insertScore_;
    SQLite::Statement raiseBest_;
    SQLite::Statement top_;
    SQLite::Statement dataVersion_;
    // data_version leaves out this connection's own commits; they are counted here.
    std::uint64_t ownCommits_ = 0;
};
