#pragma once

#include "server/ScoreStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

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
    std::chrono::milliseconds ChangeCheckInterval() const override { return {}; }
    std::string Description() const override { return path_; }

private:
    std::string path_;
    SQLite::Database db_;
    SQLite::Statement insertScore_;
    SQLite::Statement raiseBest_;
    SQLite::Statement top_;
    SQLite::Statement dataVersion_;
};
