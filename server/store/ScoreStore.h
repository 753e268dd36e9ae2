#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A score about to be stored: the nick's Windows-1250 bytes, its speed, when
// it arrived (seconds since the Unix epoch) and the address it came from.
struct NewScore {
    std::string nick;
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
    std::string client; // the sender's address as the log shows it
};

// A score is the same as one stored before when its nick, speed and client
// match one posted at most this long before it: a client that retries an add
// whose answer it never got stores it once.
constexpr std::int64_t RepeatWindowSeconds = 60;

// One line of the table: a nick's best score.
struct RankedScore {
    std::string nick;
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
};

// The database cannot be reached just now: the connection is lost, the server
// is down or has become read-only. The store tries again by itself later.
class StoreUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The connection went after the commit was sent, and whether it was done
// cannot be told just now. A repeat of the scores within RepeatWindowSeconds
// is stored once, so sending them again does no harm.
class StoreInDoubt : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where the scores live: every score, and beside them each nick's best, kept
// up to date as scores arrive so the table never has to scan all of them.
// Either an SQLite file on this machine or a PostgreSQL database that several
// instances of the service share; the rest of the service does not know which.
// One object is one connection: use it from one thread at a time.
class ScoreStore
{
public:
    virtual ~ScoreStore() = default;

    // Stores all of them in one transaction, committed when this returns. A
    // nick's best moves only on a strictly faster score. A repeat of a stored
    // score (see RepeatWindowSeconds) is taken as stored and not stored again. Throws
    // StoreUnavailable when the database cannot be reached or is too busy to
    // answer in time (nothing stored), StoreInDoubt when it cannot be known
    // whether they were stored, any other exception on any other failure
    // (nothing stored).
    virtual void Add(const std::vector<NewScore>& scores) = 0;

    // The best score of each nick, fastest first; ties go to the earlier score.
    virtual std::vector<RankedScore> Top(int limit) = 0;

    // A value that changes whenever a commit through any connection, of this
    // process or another, has changed the scores. Cheap to ask.
    virtual std::string ChangeMark() = 0;

    // How often ChangeMark() is worth asking: zero for every time the table is wanted.
    virtual std::chrono::milliseconds ChangeCheckInterval() const = 0;

    // Where the scores are, for the log; never holds a password.
    virtual std::string Description() const = 0;

    // Throws StoreUnavailable when an add could not be stored now (the
    // database read-only, its file gone), without writing anything. Cheap:
    // asked at most every ChangeCheckInterval() while readiness is watched.
    virtual void CheckWritable() {}

    // The one call any thread may make: a call under way, and every later
    // one, gives up on the database at once (for a stopping service).
    virtual void Interrupt() {}

protected:
    ScoreStore() = default;
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;
};

// How the service may use its database.
enum class StoreAccess {
    ReadWrite,
    // Only the table is read: nothing is created or upgraded, and every add
    // throws StoreUnavailable (the service answers it 503).
    ReadOnly,
};

// Opens the store that `database` names, a PostgreSQL URI (see PostgresUri.h)
// or else the path of an SQLite file, and creates or upgrades its schema (an
// SQLite file opened read-only is only read). Throws when it cannot, and when
// an SQLite file to be written is read-only.
std::unique_ptr<ScoreStore> OpenScoreStore(const std::string& database,
                                           StoreAccess access = StoreAccess::ReadWrite);
