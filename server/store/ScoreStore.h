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

// One line of the table: a nick's best score, and the id of that score.
struct RankedScore {
    std::string nick;
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
    std::int64_t scoreId = 0;
};

// One stored score; `id` orders scores as they were stored.
struct StoredScore {
    std::string nick;
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
    std::int64_t id = 0;
};

// Why adds cannot be stored just now.
enum class StoreFault {
    Unreachable, // the connection is lost, the server is down or too slow
    ReadOnly,    // --read-only, or a server that has become read-only
    FileGone,    // the SQLite file was deleted or replaced since it was opened
    Damaged,     // the SQLite file was truncated or overwritten in place
    DiskFull,    // no room left for the database
    IoError,     // the disk failed a read or write
    Locked,      // another process holds the database's write lock
};

// The database cannot take adds just now, for `Fault()`. The store tries
// again by itself later (a damaged file stays damaged until a restart).
class StoreUnavailable : public std::runtime_error
{
public:
    explicit StoreUnavailable(const std::string& what, StoreFault fault = StoreFault::Unreachable)
        : std::runtime_error(what), fault_(fault)
    {
    }
    StoreFault Fault() const { return fault_; }

private:
    StoreFault fault_;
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

    // The best score of each nick, fastest first; ties go to the earlier
    // score. At most `limit` of them; every one for a limit of 0.
    virtual std::vector<RankedScore> Top(int limit) = 0;

    // The scores posted from `from` up to but not including `to`, in the
    // order they were stored.
    virtual std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) = 0;

    // The scores committed since the one of id `afterId` was read, in the
    // order of their ids: those with larger ids and, where ids may commit
    // out of order (several instances on one PostgreSQL database), some just
    // below it as well, which a reader must take as seen before.
    virtual std::vector<StoredScore> ScoresAfter(std::int64_t afterId) = 0;

    // Every score of `nick` (Windows-1250 bytes), in the order they were stored.
    virtual std::vector<StoredScore> ScoresOf(const std::string& nick) = 0;

    // A value that changes whenever a commit through any connection, of this
    // process or another, has changed the scores. Cheap to ask.
    virtual std::string ChangeMark() = 0;

    // A value that changes whenever scores were changed or deleted rather
    // than added (a moderator, SQL by hand): then every board is read
    // afresh, not only what was added. Asked only once ChangeMark() changed.
    virtual std::string HandChangeMark() { return {}; }

    // How often ChangeMark() is worth asking: zero for every time the table is wanted.
    virtual std::chrono::milliseconds ChangeCheckInterval() const = 0;

    // Where the scores are, for the log; never holds a password.
    virtual std::string Description() const = 0;

    // Throws StoreUnavailable when an add could not be stored now (the
    // database read-only or unreachable, its file gone or damaged, its disk
    // still full), without writing anything. Cheap: asked after every look
    // for other processes' commits, at least once a second.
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
