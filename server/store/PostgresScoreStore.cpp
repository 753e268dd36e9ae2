#include "server/store/PostgresScoreStore.h"

#include <endian.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace
{

constexpr int SchemaVersion = 2;
constexpr auto FirstRetryDelay = std::chrono::milliseconds(100);
constexpr auto LongestRetryDelay = std::chrono::milliseconds(5000);
constexpr auto ChangeCheck = std::chrono::milliseconds(200);

// The longest any exchange with the server may take: past it the connection
// is given up. The server's own bounds lie below it,
// so that a slow statement or a lock wait ends with the server's word for it
// and the connection stays usable.
constexpr auto AnswerTimeout = std::chrono::seconds(5);
// Seconds for connecting to one host (libpq counts whole seconds, 2 at least).
constexpr const char* ConnectTimeout = "3";
constexpr const char* SessionBounds = "-c statement_timeout=3000 -c lock_timeout=2000"
                                      " -c idle_in_transaction_session_timeout=10000";
// The longest one Add() may take, tries again and a check of a lost commit included.
constexpr auto AddTimeout = std::chrono::seconds(4);
// Creating or upgrading the schema may build an index over every score.
constexpr auto SchemaTimeout = std::chrono::minutes(10);

// Type identifiers of the parameters (PostgreSQL's pg_type OIDs).
// How far below the largest id seen a score may still commit (see ScoresAfter).
constexpr std::int64_t IdsInFlight = 10000;

constexpr Oid Bytea = 17, Int8 = 20, Int4 = 23, Text = 25;
constexpr Oid ByteaArray = 1001, Int4Array = 1007, TextArray = 1009, Int8Array = 1016;

// Two transactions got in each other's way; the one refused may simply run again.
class Conflict : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The connection turned out to be gone before a transaction began.
class StaleConnection : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The connection went after a commit was sent; had it been done, this
// store's count of commits would now be `count`.
class LostInTransaction : public std::runtime_error
{
public:
    LostInTransaction(const std::string& why, std::int64_t count)
        : std::runtime_error(why), count(count)
    {
    }
    std::int64_t count;
};

// An exchange cut short: no answer in time, the connection broke, or the
// service is stopping. The connection is no good after it.
class Cut : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The first line of a message of libpq's, without the severity in front.
std::string FirstLine(const char* message)
{
    std::string line = message != nullptr ? message : "";
    line = line.substr(0, line.find('\n'));
    for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "})
        if (line.starts_with(severity))
            line.erase(0, std::strlen(severity));
    return line.empty() ? "unknown database error" : line;
}

// What the server said went wrong, without its "ERROR:" prefix.
std::string ErrorText(const PGresult* result)
{
    const char* primary =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return FirstLine(primary != nullptr  ? primary
                     : result != nullptr ? PQresultErrorMessage(result)
                                         : nullptr);
}

std::string SqlState(const PGresult* result)
{
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

// Errors that say the connection or the server is gone: connection errors
// (08), the server shutting down or ending this session (57P), a server that
// is a read-only standby now (25006) or full (53300).
bool IsConnectionError(const std::string& sqlState)
{
    return sqlState.starts_with("08") || sqlState.starts_with("57P") || sqlState == "25006" ||
           sqlState == "53300";
}

std::string BinaryInt4(std::int32_t value)
{
    const std::uint32_t big = htobe32(static_cast<std::uint32_t>(value));
    return std::string(reinterpret_cast<const char*>(&big), sizeof big);
}

std::string BinaryInt8(std::int64_t value)
{
    const std::uint64_t big = htobe64(static_cast<std::uint64_t>(value));
    return std::string(reinterpret_cast<const char*>(&big), sizeof big);
}

std::int32_t ReadInt4(const char* bytes)
{
    std::uint32_t big;
    std::memcpy(&big, bytes, sizeof big);
    return static_cast<std::int32_t>(be32toh(big));
}

std::int64_t ReadInt8(const char* bytes)
{
    std::uint64_t big;
    std::memcpy(&big, bytes, sizeof big);
    return static_cast<std::int64_t>(be64toh(big));
}

std::int64_t RandomWriterId()
{
    std::random_device random;
    const std::uint64_t value = (std::uint64_t(random()) << 32) ^ random();
    return static_cast<std::int64_t>(value >> 1); // positive
}

// PostgreSQL's binary form of a one-dimensional array without nulls, of
// elements already in their binary form.
std::string BinaryArray(Oid elementType, const std::vector<std::string>& elements)
{
    std::string array = BinaryInt4(1) + BinaryInt4(0) +
                        BinaryInt4(static_cast<std::int32_t>(elementType)) +
                        BinaryInt4(static_cast<std::int32_t>(elements.size())) + BinaryInt4(1);
    for (const std::string& element : elements)
        array += BinaryInt4(static_cast<std::int32_t>(element.size())) + element;
    return array;
}

struct Statement {
    const char* name;
    const char* sql;
    std::vector<Oid> types;
};

const Statement Statements[] = {
    // A whole batch in one statement, prepared once whatever its size: the
    // scores in the order they came, less repeats (the same nick, speed and
    // client as a score stored at most $5 seconds before, or as an earlier
    // one of the batch), and with them each nick's best when one of them is
    // strictly faster (the fastest of the batch, the earliest of equals); a
    // tie keeps the earlier score.
    {"add_scores",
     "WITH batch AS (SELECT nick, speed, posted_at, client, arrival, row_number() OVER"
     " (PARTITION BY nick, speed, client ORDER BY arrival) AS copy"
     " FROM unnest($1::BYTEA[], $2::INTEGER[], $3::BIGINT[], $4::TEXT[]) WITH ORDINALITY"
     " AS b (nick, speed, posted_at, client, arrival)),"
     " added AS (INSERT INTO scores (nick, speed, posted_at, client)"
     " SELECT nick, speed, posted_at, client FROM batch WHERE copy = 1 AND NOT EXISTS"
     " (SELECT 1 FROM scores s WHERE s.nick = batch.nick AND s.speed = batch.speed"
     " AND s.client = batch.client AND s.posted_at >= batch.posted_at - $5)"
     " ORDER BY arrival"
     " RETURNING id, nick, speed, posted_at),"
     " fastest AS (SELECT id, nick, speed, posted_at, row_number() OVER"
     " (PARTITION BY nick ORDER BY speed DESC, id) AS place FROM added)"
     " INSERT INTO best (nick, speed, score_id, posted_at)"
     " SELECT nick, speed, id, posted_at FROM fastest WHERE place = 1"
     " ON CONFLICT (nick) DO UPDATE SET speed = excluded.speed,"
     " score_id = excluded.score_id, posted_at = excluded.posted_at"
     " WHERE excluded.speed > best.speed",
     {ByteaArray, Int4Array, Int8Array, TextArray, Int8}},
    // Each store counts its own commits in a row of its own, so instances
    // never wait for one another on a shared counter; the sum tells every
    // instance that something changed, and its own count tells a store that
    // lost its connection during a commit whether the commit was done.
    {"count_change",
     "INSERT INTO score_changes (writer, changes) VALUES ($1, 1)"
     " ON CONFLICT (writer) DO UPDATE SET changes = score_changes.changes + 1"
     " RETURNING changes",
     {Int8}},
    // FOR UPDATE waits for a transaction of an old connection still holding
    // the row, so the count read is its final word.
    {"writer_changes", "SELECT changes FROM score_changes WHERE writer = $1 FOR UPDATE", {Int8}},
    {"top",
     "SELECT nick, speed, posted_at, score_id FROM best ORDER BY speed DESC, score_id LIMIT $1",
     {Int4}},
    {"change_mark", "SELECT count(*), coalesce(sum(changes), 0) FROM score_changes", {}},
    // The boards' window, read at start and at midnight UTC.
    {"scores_between",
     "SELECT nick, speed, posted_at, id FROM scores WHERE posted_at >= $1 AND posted_at < $2"
     " ORDER BY id",
     {Int8, Int8}},
    {"scores_after",
     "SELECT nick, speed, posted_at, id FROM scores WHERE id > $1 ORDER BY id",
     {Int8}},
    {"scores_of",
     "SELECT nick, speed, posted_at, id FROM scores WHERE nick = $1 ORDER BY id",
     {Bytea}},
};

// The three arrays libpq takes for parameters, all sent in binary: they point
// into the strings handed in, which must outlive them.
struct BinaryParameters {
    explicit BinaryParameters(const std::vector<std::string>& parameters)
        : formats(parameters.size(), 1)
    {
        for (const std::string& parameter : parameters) {
            values.push_back(parameter.data());
            lengths.push_back(static_cast<int>(parameter.size()));
        }
    }

    int Count() const { return static_cast<int>(values.size()); }

    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// Runs one step of setting up the schema; a failure names the step.
template <typename Work> auto Step(const std::string& step, Work work) -> decltype(work())
{
    try {
        return work();
    } catch (const StoreUnavailable& error) {
        throw StoreUnavailable(step + ": " + error.what());
    } catch (const std::exception& error) {
        throw std::runtime_error(step + ": " + error.what());
    }
}

} // namespace

PostgresScoreStore::EventFd::EventFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

PostgresScoreStore::EventFd::~EventFd()
{
    ::close(fd);
}

PostgresScoreStore::PostgresScoreStore(std::string uri)
    : uri_(std::move(uri)), writerId_(RandomWriterId()), retryDelay_(FirstRetryDelay)
{
    Open();
    if (!connection_)
        throw std::runtime_error("cannot connect to the score database: " + problem_);
    CreateOrUpgradeSchema();
    Step("preparing the statements", [&] { Prepare(); });
    // The row exists before the first commit, so that a lost connection
    // during that commit can be checked like any other.
    Step("adding this service to table score_changes", [&] {
        Exec("INSERT INTO score_changes (writer, changes) VALUES (" + std::to_string(writerId_) +
             ", 0) ON CONFLICT (writer) DO NOTHING");
    });
}

std::chrono::milliseconds PostgresScoreStore::ChangeCheckInterval() const
{
    return ChangeCheck;
}

void PostgresScoreStore::Interrupt()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(interrupt_.fd, &one, sizeof one);
}

void PostgresScoreStore::Wait(int socket, bool writing, Clock::time_point deadline)
{
    pollfd watched[2] = {{socket, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                         {interrupt_.fd, POLLIN, 0}};
    deadline = std::min(deadline, cap_);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut_ = true;
            throw Cut("no answer within the time-out");
        }
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR)
            throw Cut(std::string("cannot wait for the server: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        if (watched[1].revents != 0)
            throw Cut("the service is stopping");
        return; // ready, or an error on the socket that libpq will tell
    }
}

void PostgresScoreStore::Open()
{
    // Our defaults come before the URI, so that the URI's own settings win.
    // connect_timeout bounds each host of the URI in turn, a server that
    // takes the connection and then says nothing included; libpq then tries
    // the next host, which only its own blocking connect does. Keep-alives
    // and the user time-out notice a peer that has gone from the network.
    const char* const keywords[] = {"connect_timeout",  "keepalives_idle",  "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout", "options",
                                    "application_name", "dbname",           nullptr};
    const char* const values[] = {
        ConnectTimeout,         "10",         "5",    "3", "10000", SessionBounds,
        "quelvarin-highscores", uri_.c_str(), nullptr};
    std::unique_ptr<PGconn, ConnectionCloser> connection(PQconnectdbParams(keywords, values, 1));
    std::string failure;
    if (!connection)
        failure = "out of memory";
    else if (PQstatus(connection.get()) != CONNECTION_OK ||
             PQsetnonblocking(connection.get(), 1) != 0)
        failure = FirstLine(PQerrorMessage(connection.get()));
    if (!failure.empty()) {
        problem_ = failure;
        retryAt_ = Clock::now() + retryDelay_;
        retryDelay_ = std::min(retryDelay_ * 2, LongestRetryDelay);
        return;
    }
    connection_ = std::move(connection);
    retryDelay_ = FirstRetryDelay;
    PGconn* open = connection_.get();
    // Notices ("relation already exists, skipping") are no news to the log.
    PQsetNoticeProcessor(
        open, [](void*, const char*) {}, nullptr);
    description_ = std::string("PostgreSQL database ") + PQdb(open) + " on " + PQhost(open) + ":" +
                   PQport(open) + " as " + PQuser(open);
}

void PostgresScoreStore::Prepare()
{
    for (const Statement& statement : Statements) {
        if (PQsendPrepare(connection_.get(), statement.name, statement.sql,
                          static_cast<int>(statement.types.size()), statement.types.data()) == 0)
            Lose(FirstLine(PQerrorMessage(connection_.get())));
        try {
            Check(Collect(Clock::now() + AnswerTimeout), PGRES_COMMAND_OK);
        } catch (const Cut& cut) {
            Lose(cut.what());
        }
    }
}

PGconn& PostgresScoreStore::Connection()
{
    // A connection the server has closed shows it here: reading what is
    // waiting on its socket finds the end.
    if (connection_ &&
        (PQstatus(connection_.get()) != CONNECTION_OK || PQconsumeInput(connection_.get()) == 0)) {
        problem_ = FirstLine(PQerrorMessage(connection_.get()));
        connection_.reset();
        retryAt_ = Clock::now();
    }
    if (!connection_) {
        if (Clock::now() < retryAt_)
            throw StoreUnavailable("the score database is unreachable: " + problem_);
        Open();
        if (!connection_)
            throw StoreUnavailable("the score database is unreachable: " + problem_);
        try {
            Prepare();
        } catch (const StoreUnavailable&) {
            throw;
        } catch (const std::exception& error) {
            // Not a connection problem: the database is not what we expect.
            connection_.reset();
            throw;
        }
    }
    return *connection_;
}

void PostgresScoreStore::Lose(const std::string& why)
{
    problem_ = why;
    connection_.reset();
    // The first new attempt may follow at once: a server that restarted is
    // often back already.
    retryAt_ = Clock::now();
    throw StoreUnavailable("the score database is unreachable: " + why);
}

void PostgresScoreStore::Flush(Clock::time_point deadline)
{
    PGconn* connection = connection_.get();
    for (;;) {
        const int unsent = PQflush(connection);
        if (unsent == 0)
            return;
        if (unsent < 0)
            throw Cut(FirstLine(PQerrorMessage(connection)));
        Wait(PQsocket(connection), true, deadline);
        // The server may be waiting for us to read before it reads on.
        if (PQconsumeInput(connection) == 0)
            throw Cut(FirstLine(PQerrorMessage(connection)));
    }
}

PostgresScoreStore::Result PostgresScoreStore::NextResult(Clock::time_point deadline)
{
    PGconn* connection = connection_.get();
    while (PQisBusy(connection) != 0) {
        Wait(PQsocket(connection), false, deadline);
        if (PQconsumeInput(connection) == 0)
            throw Cut(FirstLine(PQerrorMessage(connection)));
    }
    return Result(PQgetResult(connection));
}

PostgresScoreStore::Result PostgresScoreStore::Collect(Clock::time_point deadline)
{
    Flush(deadline);
    Result kept;
    for (Result result = NextResult(deadline); result; result = NextResult(deadline)) {
        const ExecStatusType status = PQresultStatus(result.get());
        const bool failed = status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
                            status == PGRES_NONFATAL_ERROR;
        if (!kept || failed)
            kept = std::move(result);
        if (failed) {
            // Read to the end of the query, keeping its first error.
            while (Result(NextResult(deadline)))
                ;
            break;
        }
    }
    return kept;
}

void PostgresScoreStore::Check(const Result& result, ExecStatusType expected)
{
    if (result && PQresultStatus(result.get()) == expected)
        return;
    PGconn* connection = connection_.get();
    const std::string sqlState = SqlState(result.get());
    std::string message = ErrorText(result.get());
    if (message == "unknown database error" && connection != nullptr)
        message = FirstLine(PQerrorMessage(connection));

    // Gone: a new connection may find it (or the new primary) later.
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK ||
        IsConnectionError(sqlState))
        Lose(message);
    // The server's own bounds: a statement that ran too long (57014) or a
    // lock it waited too long for (55P03). Nothing was done, and the
    // connection is still good.
    if (sqlState == "57014" || sqlState == "55P03")
        throw StoreUnavailable("the score database is too slow just now: " + message);
    if (sqlState == "40001" || sqlState == "40P01")
        throw Conflict(message);
    throw std::runtime_error(message);
}

PostgresScoreStore::Result PostgresScoreStore::Exec(const std::string& sql, ExecStatusType expected,
                                                    Clock::duration timeout)
{
    if (PQsendQueryParams(connection_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                          0) == 0)
        Lose(FirstLine(PQerrorMessage(connection_.get())));
    Result result;
    try {
        result = Collect(Clock::now() + timeout);
    } catch (const Cut& cut) {
        Lose(cut.what());
    }
    Check(result, expected);
    return result;
}

PostgresScoreStore::Result
PostgresScoreStore::ExecPrepared(const char* name, const std::vector<std::string>& parameters,
                                 ExecStatusType expected, int resultFormat)
{
    const BinaryParameters bound(parameters);
    if (PQsendQueryPrepared(connection_.get(), name, bound.Count(), bound.values.data(),
                            bound.lengths.data(), bound.formats.data(), resultFormat) == 0)
        Lose(FirstLine(PQerrorMessage(connection_.get())));
    Result result;
    try {
        result = Collect(Clock::now() + AnswerTimeout);
    } catch (const Cut& cut) {
        Lose(cut.what());
    }
    Check(result, expected);
    return result;
}

void PostgresScoreStore::RollBack()
{
    if (!connection_ || PQtransactionStatus(connection_.get()) == PQTRANS_IDLE)
        return;
    try {
        Exec("ROLLBACK");
    } catch (const std::exception&) {
        // A connection that cannot even roll back has been closed by Exec.
    }
}

bool PostgresScoreStore::Exists(const std::string& sql)
{
    const Result result = Exec(sql, PGRES_TUPLES_OK);
    return PQntuples(result.get()) == 1 && std::strcmp(PQgetvalue(result.get(), 0, 0), "t") == 0;
}

void PostgresScoreStore::CreateOrUpgradeSchema()
{
    // What is there is only read: a role with rights on the tables and none
    // on the schema starts as long as nothing is missing.
    const auto table = [&](const std::string& name) {
        return Step("looking for table " + name,
                    [&] { return Exists("SELECT to_regclass('" + name + "') IS NOT NULL"); });
    };
    // Instances starting at once may race to create the version table; the
    // loser of the race sees a duplicate and simply tries again.
    for (int attempt = 1; !table("quelvarin_schema"); ++attempt) {
        try {
            Step("creating table quelvarin_schema", [&] {
                Exec("CREATE TABLE IF NOT EXISTS quelvarin_schema ("
                     "  id INTEGER PRIMARY KEY,"
                     "  version INTEGER NOT NULL)");
            });
            break;
        } catch (const StoreUnavailable&) {
            throw;
        } catch (const std::exception&) {
            if (attempt == 5)
                throw;
            std::this_thread::sleep_for(attempt * FirstRetryDelay);
        }
    }
    const auto version = [&](const char* lock) {
        return Step("reading the schema version", [&] {
            const Result row =
                Exec(std::string("SELECT version FROM quelvarin_schema WHERE id = 1") + lock,
                     PGRES_TUPLES_OK);
            return PQntuples(row.get()) == 1 ? std::atoi(PQgetvalue(row.get(), 0, 0)) : -1;
        });
    };
    int found = version("");
    if (found == SchemaVersion)
        return;
    if (found > SchemaVersion)
        throw std::runtime_error("the score database was written by a newer version (schema " +
                                 std::to_string(found) + ")");
    if (found < 0)
        Step("adding the schema version", [&] {
            Exec("INSERT INTO quelvarin_schema (id, version) VALUES (1, 0)"
                 " ON CONFLICT (id) DO NOTHING");
        });

    // The version row's lock lets one instance at a time create or upgrade;
    // the others wait here and then find the work done. Building an index
    // over many scores may take long: the usual bounds are lifted.
    try {
        Step("beginning the schema upgrade", [&] {
            Exec("BEGIN");
            Exec("SET LOCAL statement_timeout = 0");
            Exec("SET LOCAL lock_timeout = 0");
        });
        found = version(" FOR UPDATE");
        if (found > SchemaVersion)
            throw std::runtime_error("the score database was written by a newer version (schema " +
                                     std::to_string(found) + ")");
        if (found < SchemaVersion)
            UpgradeSchema(found);
        Step("committing the schema", [&] { Exec("COMMIT", PGRES_COMMAND_OK, SchemaTimeout); });
    } catch (...) {
        RollBack();
        throw;
    }
}

void PostgresScoreStore::UpgradeSchema(int version)
{
    // Each part is made only when missing, so that a schema made by hand, or
    // half made by an earlier version, is completed rather than refused.
    const auto missing = [&](const std::string& relation) {
        return !Step("looking for " + relation,
                     [&] { return Exists("SELECT to_regclass('" + relation + "') IS NOT NULL"); });
    };
    const auto make = [&](const std::string& step, const std::string& sql) {
        Step(step, [&] { Exec(sql, PGRES_COMMAND_OK, SchemaTimeout); });
    };
    if (version < 1) {
        if (missing("scores"))
            make("creating table scores",
                 "CREATE TABLE scores ("
                 "  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                 "  nick BYTEA NOT NULL,"
                 "  speed INTEGER NOT NULL,"
                 "  posted_at BIGINT NOT NULL,"
                 "  client TEXT NOT NULL DEFAULT '')");
        if (missing("best"))
            make("creating table best", "CREATE TABLE best ("
                                        "  nick BYTEA PRIMARY KEY,"
                                        "  speed INTEGER NOT NULL,"
                                        "  score_id BIGINT NOT NULL,"
                                        "  posted_at BIGINT NOT NULL)");
        if (missing("best_by_rank"))
            make("creating index best_by_rank",
                 "CREATE INDEX best_by_rank ON best (speed DESC, score_id)");
        if (missing("score_changes"))
            make("creating table score_changes", "CREATE TABLE score_changes ("
                                                 "  writer BIGINT PRIMARY KEY,"
                                                 "  changes BIGINT NOT NULL)");
    }
    if (version < 2) {
        // Version 2: each score's client, so that a repeat is stored once,
        // and the index that finds a repeat at once.
        const bool hasClient = Step("looking for column scores.client", [&] {
            return Exists("SELECT count(*) = 1 FROM information_schema.columns"
                          " WHERE table_schema = current_schema() AND table_name = 'scores'"
                          " AND column_name = 'client'");
        });
        if (!hasClient)
            make("adding column client to table scores",
                 "ALTER TABLE scores ADD COLUMN client TEXT NOT NULL DEFAULT ''");
        if (missing("scores_by_repeat"))
            make("creating index scores_by_repeat",
                 "CREATE INDEX scores_by_repeat ON scores (nick, speed, client, posted_at)");
    }
    make("recording schema version " + std::to_string(SchemaVersion),
         "UPDATE quelvarin_schema SET version = " + std::to_string(SchemaVersion) +
             " WHERE id = 1");
}

void PostgresScoreStore::Add(const std::vector<NewScore>& scores)
{
    // However often the connection goes, the caller hears within AddTimeout.
    struct Uncap {
        Clock::time_point& cap;
        ~Uncap() { cap = Clock::time_point::max(); }
    } const uncap{cap_ = Clock::now() + AddTimeout};
    timedOut_ = false;
    for (int attempt = 1;; ++attempt) {
        Connection();
        try {
            Transaction(scores);
            return;
        } catch (const StaleConnection&) {
            // The connection went before the commit was sent, so nothing of
            // the transaction was stored: once more on a new one.
            if (attempt == 3 || timedOut_)
                throw StoreUnavailable("the score database is unreachable: " + problem_);
        } catch (const LostInTransaction& lost) {
            if (Committed(lost.what(), lost.count))
                return;
            if (attempt == 3 || timedOut_)
                throw StoreUnavailable("the score database is unreachable: " + problem_);
        } catch (const Conflict& conflict) {
            RollBack();
            if (attempt == 3)
                throw std::runtime_error(conflict.what());
        } catch (...) {
            RollBack();
            throw;
        }
    }
}

bool PostgresScoreStore::Committed(const std::string& why, std::int64_t count)
{
    const std::string lost =
        "the connection to the score database went during a commit (" + why + ")";
    std::string problem = "no time was left to ask";
    // The check's own connection may go too: a few tries, within the add's time.
    for (int attempt = 1; attempt <= 3 && !timedOut_; ++attempt) {
        try {
            Connection();
            const Result row =
                ExecPrepared("writer_changes", {BinaryInt8(writerId_)}, PGRES_TUPLES_OK);
            // Only this store's transactions change its count, one at a time.
            if (PQntuples(row.get()) == 1 && count > 0) {
                const std::int64_t now = ReadInt8(PQgetvalue(row.get(), 0, 0));
                if (now == count) {
                    std::fprintf(stderr, "%s; it was done\n", lost.c_str());
                    return true;
                }
                if (now == count - 1) {
                    std::fprintf(stderr, "%s; it was not done\n", lost.c_str());
                    return false;
                }
            }
            problem = "this service's count of commits is not what the commit made it";
            break;
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    throw StoreInDoubt(lost + ", and whether it was done cannot be told: " + problem);
}

void PostgresScoreStore::Transaction(const std::vector<NewScore>& scores)
{
    // The statements go out at once and their answers come back together.
    // The commit follows only once they have answered: should the server
    // stop answering before that, it never gets a commit to carry out later.
    PGconn* connection = connection_.get();
    const Clock::time_point deadline = Clock::now() + AnswerTimeout;
    if (PQenterPipelineMode(connection) == 0)
        Lose(FirstLine(PQerrorMessage(connection)));
    std::vector<std::string> nicks, speeds, times, clients;
    for (const NewScore& score : scores) {
        nicks.push_back(score.nick);
        speeds.push_back(BinaryInt4(score.speed));
        times.push_back(BinaryInt8(score.postedAt));
        clients.push_back(score.client);
    }
    const std::vector<std::string> batch{BinaryArray(Bytea, nicks), BinaryArray(Int4, speeds),
                                         BinaryArray(Int8, times), BinaryArray(Text, clients),
                                         BinaryInt8(RepeatWindowSeconds)};
    const BinaryParameters scoreValues(batch);
    const std::vector<std::string> writer{BinaryInt8(writerId_)};
    const BinaryParameters writerValue(writer);

    // The statements, in the order their results come back.
    enum { Begin, AddScores, CountChange };
    const bool sent =
        PQsendQueryParams(connection, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 1) != 0 &&
        PQsendQueryPrepared(connection, "add_scores", scoreValues.Count(),
                            scoreValues.values.data(), scoreValues.lengths.data(),
                            scoreValues.formats.data(), 1) != 0 &&
        PQsendQueryPrepared(connection, "count_change", writerValue.Count(),
                            writerValue.values.data(), writerValue.lengths.data(),
                            writerValue.formats.data(), 1) != 0 &&
        PQpipelineSync(connection) != 0;

    // Each statement's results end with a null; the sync's result ends them
    // all. After a failure the server skips the rest (PIPELINE_ABORTED).
    std::string cut = sent ? "" : FirstLine(PQerrorMessage(connection));
    int statement = Begin;
    Result failure;
    std::int64_t counted = 0;
    try {
        if (sent)
            Flush(deadline);
        while (cut.empty()) {
            Result result = NextResult(deadline);
            if (!result) {
                if (PQstatus(connection) != CONNECTION_OK)
                    cut = FirstLine(PQerrorMessage(connection));
                ++statement;
                continue;
            }
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC)
                break;
            if (statement == CountChange && status == PGRES_TUPLES_OK &&
                PQntuples(result.get()) == 1)
                counted = ReadInt8(PQgetvalue(result.get(), 0, 0));
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK &&
                status != PGRES_PIPELINE_ABORTED && !failure)
                failure = std::move(result);
        }
    } catch (const Cut& error) {
        cut = error.what();
    }
    if (!cut.empty()) {
        // Gone before the commit was sent: nothing was stored. The server's
        // own word, when it said any, is the real cause.
        problem_ = failure ? ErrorText(failure.get()) : cut;
        connection_.reset();
        retryAt_ = Clock::now();
        throw StaleConnection(problem_);
    }
    if (PQexitPipelineMode(connection) == 0)
        Lose(FirstLine(PQerrorMessage(connection)));
    if (failure)
        Check(failure, PGRES_COMMAND_OK); // throws; the caller rolls back

    Result committed;
    if (PQsendQueryParams(connection, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 0)
        cut = FirstLine(PQerrorMessage(connection));
    try {
        if (cut.empty())
            committed = Collect(deadline);
    } catch (const Cut& error) {
        cut = error.what();
    }
    if (cut.empty() && PQresultStatus(committed.get()) == PGRES_COMMAND_OK) {
        // A transaction that had failed would answer its COMMIT with ROLLBACK.
        if (std::strcmp(PQcmdStatus(committed.get()), "COMMIT") != 0)
            throw std::runtime_error(std::string("the commit was answered ") +
                                     PQcmdStatus(committed.get()));
        return;
    }
    if (cut.empty() && PQstatus(connection) == CONNECTION_OK &&
        !IsConnectionError(SqlState(committed.get())))
        Check(committed, PGRES_COMMAND_OK); // refused, e.g. a conflict: not done
    // The commit was sent and its answer never came: it may have been done.
    problem_ = committed ? ErrorText(committed.get()) : cut;
    connection_.reset();
    retryAt_ = Clock::now();
    throw LostInTransaction(problem_, counted);
}

template <typename Read> auto PostgresScoreStore::Reading(Read read) -> decltype(read())
{
    for (int attempt = 1;; ++attempt) {
        const bool wasOpen = connection_ != nullptr;
        Connection();
        timedOut_ = false;
        try {
            return read();
        } catch (const StoreUnavailable&) {
            // Once more only when an old connection was found gone, not
            // when the server was merely slow or gave no answer.
            if (!wasOpen || attempt > 1 || connection_ || timedOut_)
                throw;
        }
    }
}

std::vector<RankedScore> PostgresScoreStore::Top(int limit)
{
    return Reading([&] {
        // NULL would be no limit; the largest int4 is as good.
        const Result result =
            ExecPrepared("top", {BinaryInt4(limit > 0 ? limit : 2147483647)}, PGRES_TUPLES_OK);
        std::vector<RankedScore> rows;
        const int count = PQntuples(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            rows.push_back(RankedScore{
                std::string(PQgetvalue(result.get(), i, 0),
                            static_cast<std::size_t>(PQgetlength(result.get(), i, 0))),
                ReadInt4(PQgetvalue(result.get(), i, 1)), ReadInt8(PQgetvalue(result.get(), i, 2)),
                ReadInt8(PQgetvalue(result.get(), i, 3))});
        }
        return rows;
    });
}

std::string PostgresScoreStore::ChangeMark()
{
    return Reading([&] {
        const Result result = ExecPrepared("change_mark", {}, PGRES_TUPLES_OK, 0);
        return std::string(PQgetvalue(result.get(), 0, 0)) + "/" + PQgetvalue(result.get(), 0, 1);
    });
}

std::vector<StoredScore> PostgresScoreStore::ReadScores(const char* statement,
                                                        const std::vector<std::string>& parameters)
{
    return Reading([&] {
        const Result result = ExecPrepared(statement, parameters, PGRES_TUPLES_OK);
        std::vector<StoredScore> scores;
        const int count = PQntuples(result.get());
        scores.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            scores.push_back(StoredScore{
                std::string(PQgetvalue(result.get(), i, 0),
                            static_cast<std::size_t>(PQgetlength(result.get(), i, 0))),
                ReadInt4(PQgetvalue(result.get(), i, 1)), ReadInt8(PQgetvalue(result.get(), i, 2)),
                ReadInt8(PQgetvalue(result.get(), i, 3))});
        }
        return scores;
    });
}

std::vector<StoredScore> PostgresScoreStore::ScoresBetween(std::int64_t from, std::int64_t to)
{
    return ReadScores("scores_between", {BinaryInt8(from), BinaryInt8(to)});
}

std::vector<StoredScore> PostgresScoreStore::ScoresAfter(std::int64_t afterId)
{
    // An id is drawn when a score is inserted, not when it is committed: a
    // transaction of another instance that drew a smaller id may commit after
    // ours. One lasts 4 s at most, and no instance draws 10,000 ids in that
    // time (it commits at most a few thousand adds a second), so the ids
    // that far below the largest seen are all committed, or never will be.
    return ReadScores("scores_after", {BinaryInt8(afterId - IdsInFlight)});
}

std::vector<StoredScore> PostgresScoreStore::ScoresOf(const std::string& nick)
{
    return ReadScores("scores_of", {nick});
}
