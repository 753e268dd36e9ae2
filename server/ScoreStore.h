#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <string>
#include <vector>

// A score about to be stored: the nick's Windows-1250 bytes, its speed, and
// when it arrived (seconds since the Unix epoch).
struct NewScore {
    std::string nick;
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
};

// One line of the table: a nick's best score.
struct RankedScore {
    std::string nick;
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
};

// The SQLite file that holds every score, and beside it each nick's best, kept
// up to date as scores arrive so the table never has to scan all of them.
// One object is one connection: use it from one thread at a time.
class ScoreStore
{
public:
    // Opens (and creates or upgrades) the file; throws SQLite::Exception or
    // std::runtime_error when it cannot.
    explicit ScoreStore(const std::string& path);
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;

    // Stores all of them in one transaction, on disk when this returns.
    void Add(const std::vector<NewScore>& scores);

    // The best score of each nick, fastest first; ties go to the earlier score.
    std::vector<RankedScore> Top(int limit);

private:
    SQLite::Database db_;
    SQLite::Statement insertScore_;
    SQLite::Statement raiseBest_;
    SQLite::Statement top_;
};
