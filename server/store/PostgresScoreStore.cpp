#include "server/store/PostgresScoreStore.h"

#include <endian.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace
{

constexpr int SchemaVersion = 1;
constexpr auto FirstRetryDelay = std::chrono::milliseconds(100);
constexpr auto LongestRetryDelay = std::chrono::milliseconds(5000);
constexpr auto ChangeCheck = std::chrono::milliseconds(200);

// Type identifiers of the parameters (PostgreSQL's pg_type OIDs).
constexpr Oid Bytea = 17, Int8 = 20, Int4 = 23;
constexpr Oid ByteaArray = 1001, Int4Array = 1007, Int8Array = 1016;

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

std::string FirstLine(const char* message)
{
    std::string line = message != nullptr ? message : "";
    line = line.substr(0, line.find('\n'));
    return line.empty() ? "unknown database error" : line;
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
    // scores in the order they came, and with them each nick's best when one
    // of them is strictly faster (the fastest of the batch, the earliest of
    // equals); a tie keeps the earlier score.
    {"add_scores",
     "WITH added AS (INSERT INTO scores (nick, speed, posted_at)"
     " SELECT nick, speed, posted_at"
     " FROM unnest($1::BYTEA[], $2::INTEGER[], $3::BIGINT[]) WITH ORDINALITY"
     " AS batch (nick, speed, posted_at, arrival) ORDER BY arrival"
     " RETURNING id, nick, speed, posted_at),"
     " fastest AS (SELECT id, nick, speed, posted_at, row_number() OVER"
     " (PARTITION BY nick ORDER BY speed DESC, id) AS place FROM added)"
     " INSERT INTO best (nick, speed, score_id, posted_at)"
     " SELECT nick, speed, id, posted_at FROM fastest WHERE place = 1"
     " ON CONFLICT (nick) DO UPDATE SET speed = excluded.speed,"
     " score_id = excluded.score_id, posted_at = excluded.posted_at"
     " WHERE excluded.speed > best.speed",
     {ByteaArray, Int4Array, Int8Array}},
    // Each store counts its own commits in a row of its own, so instances
    // never wait for one another on a shared counter; the sum tells every
    // instance that something changed.
    {"count_change",
     "INSERT INTO score_changes (writer, changes) VALUES ($1, 1)"
     " ON CONFLICT (writer) DO UPDATE SET changes = score_changes.changes + 1",
     {Int8}},
    {"top",
     "SELECT nick, speed, posted_at FROM best ORDER BY speed DESC, score_id LIMIT $1",
     {Int4}},
    {"change_mark", "SELECT count(*), coalesce(sum(changes), 0) FROM score_changes", {}},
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

} // namespace

PostgresScoreStore::PostgresScoreStore(std::string uri)
    : uri_(std::move(uri)), writerId_(RandomWriterId()), retryDelay_(FirstRetryDelay)
{
    Open();
    if (!connection_)
        throw std::runtime_error("cannot connect to the score database: " + problem_);
    CreateOrUpgradeSchema();
    Prepare();
}

std::chrono::milliseconds PostgresScoreStore::ChangeCheckInterval() const
{
    return ChangeCheck;
}

void PostgresScoreStore::Open()
{
    // Our defaults come before the URI, so that the URI's own settings win.
    const char* const keywords[] = {"connect_timeout",
                                    "keepalives_idle",
                                    "keepalives_interval",
                                    "keepalives_count",
                                    "tcp_user_timeout",
                                    "application_name",
                                    "dbname",
                                    nullptr};
    const char* const values[] = {"5",          "10",   "5", "3", "10000", "quelvarin-highscores",
                                  uri_.c_str(), nullptr};
    connection_.reset(PQconnectdbParams(keywords, values, 1));
    if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) {
        problem_ = FirstLine(connection_ ? PQerrorMessage(connection_.get()) : "out of memory");
        connection_.reset();
        retryAt_ = Clock::now() + retryDelay_;
        retryDelay_ = std::min(retryDelay_ * 2, LongestRetryDelay);
        return;
    }
    retryDelay_ = FirstRetryDelay;
    PGconn* connection = connection_.get();
    // Notices ("relation already exists, skipping") are no news to the log.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    description_ = std::string("PostgreSQL database ") + PQdb(connection) + " on " +
                   PQhost(connection) + ":" + PQport(connection) + " as " + PQuser(connection);
}

void PostgresScoreStore::Prepare()
{
    for (const Statement& statement : Statements) {
        Result result(PQprepare(connection_.get(), statement.name, statement.sql,
                                static_cast<int>(statement.types.size()), statement.types.data()));
        Check(result, PGRES_COMMAND_OK);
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

void PostgresScoreStore::Check(const Result& result, ExecStatusType expected)
{
    if (result && PQresultStatus(result.get()) == expected)
        return;
    PGconn* connection = connection_.get();
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlState = state != nullptr ? state : "";
    std::string message = FirstLine(result ? PQresultErrorMessage(result.get()) : nullptr);
    if (message == "unknown database error")
        message = FirstLine(PQerrorMessage(connection));

    // Connection errors (08), the server shutting down (57P), a server that
    // is a read-only standby now (25006) or full (53300): the database is
    // away, and a new connection may find it (or the new primary) later.
    if (PQstatus(connection) != CONNECTION_OK || sqlState.starts_with("08") ||
        sqlState.starts_with("57P") || sqlState == "25006" || sqlState == "53300")
        Lose(message);
    if (sqlState == "40001" || sqlState == "40P01")
        throw Conflict(message);
    throw std::runtime_error(message);
}

PostgresScoreStore::Result PostgresScoreStore::Exec(const char* sql, ExecStatusType expected)
{
    Result result(PQexec(connection_.get(), sql));
    Check(result, expected);
    return result;
}

PostgresScoreStore::Result
PostgresScoreStore::ExecPrepared(const char* name, const std::vector<std::string>& parameters,
                                 ExecStatusType expected, int resultFormat)
{
    const BinaryParameters bound(parameters);
    Result result(PQexecPrepared(connection_.get(), name, bound.Count(), bound.values.data(),
                                 bound.lengths.data(), bound.formats.data(), resultFormat));
    Check(result, expected);
    return result;
}

void PostgresScoreStore::RollBack()
{
    if (connection_ && PQstatus(connection_.get()) == CONNECTION_OK)
        Result(PQexec(connection_.get(), "ROLLBACK"));
}

void PostgresScoreStore::CreateOrUpgradeSchema()
{
    // Instances starting at once may race to create the version table; the
    // loser of the race sees a duplicate and simply tries again.
    for (int attempt = 1;; ++attempt) {
        try {
            Exec("CREATE TABLE IF NOT EXISTS quelvarin_schema ("
                 "  id INTEGER PRIMARY KEY,"
                 "  version INTEGER NOT NULL)");
            Exec("INSERT INTO quelvarin_schema (id, version) VALUES (1, 0)"
                 " ON CONFLICT (id) DO NOTHING");
            break;
        } catch (const StoreUnavailable&) {
            throw;
        } catch (const std::exception&) {
            if (attempt == 5)
                throw;
            std::this_thread::sleep_for(attempt * FirstRetryDelay);
        }
    }

    // The version row's lock lets one instance at a time create or upgrade;
    // the others wait here and then find the work done.
    Exec("BEGIN");
    try {
        const Result row =
            Exec("SELECT version FROM quelvarin_schema WHERE id = 1 FOR UPDATE", PGRES_TUPLES_OK);
        const int version = PQntuples(row.get()) == 1 ? std::atoi(PQgetvalue(row.get(), 0, 0)) : 0;
        if (version > SchemaVersion)
            throw std::runtime_error("the score database was written by a newer version (schema " +
                                     std::to_string(version) + ")");
        if (version < 1) {
            Exec("CREATE TABLE scores ("
                 "  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                 "  nick BYTEA NOT NULL,"
                 "  speed INTEGER NOT NULL,"
                 "  posted_at BIGINT NOT NULL)");
            Exec("CREATE TABLE best ("
                 "  nick BYTEA PRIMARY KEY,"
                 "  speed INTEGER NOT NULL,"
                 "  score_id BIGINT NOT NULL,"
                 "  posted_at BIGINT NOT NULL)");
            Exec("CREATE INDEX best_by_rank ON best (speed DESC, score_id)");
            Exec("CREATE TABLE score_changes ("
                 "  writer BIGINT PRIMARY KEY,"
                 "  changes BIGINT NOT NULL)");
            Exec("UPDATE quelvarin_schema SET version = 1 WHERE id = 1");
        }
        Exec("COMMIT");
    } catch (...) {
        RollBack();
        throw;
    }
}

void PostgresScoreStore::Add(const std::vector<NewScore>& scores)
{
    for (int attempt = 1;; ++attempt) {
        const bool wasOpen = connection_ != nullptr;
        Connection();
        try {
            Pipelined(scores);
            return;
        } catch (const StaleConnection&) {
            // The connection was gone before the transaction began, so nothing
            // of it was stored: once more on a new one, if it was an old one.
            if (!wasOpen || attempt > 1)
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

void PostgresScoreStore::Pipelined(const std::vector<NewScore>& scores)
{
    // The whole transaction goes out at once and its answers come back
    // together: one round trip per batch, however many scores it holds.
    PGconn* connection = connection_.get();
    if (PQenterPipelineMode(connection) == 0)
        Lose(FirstLine(PQerrorMessage(connection)));
    const auto send = [&](int sent) {
        if (sent == 0)
            Lose(FirstLine(PQerrorMessage(connection)));
    };
    const auto plain = [&](const char* sql) {
        send(PQsendQueryParams(connection, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
    };
    const auto prepared = [&](const char* name, const BinaryParameters& parameters) {
        send(PQsendQueryPrepared(connection, name, parameters.Count(), parameters.values.data(),
                                 parameters.lengths.data(), parameters.formats.data(), 1));
    };
    std::vector<std::string> nicks, speeds, times;
    for (const NewScore& score : scores) {
        nicks.push_back(score.nick);
        speeds.push_back(BinaryInt4(score.speed));
        times.push_back(BinaryInt8(score.postedAt));
    }
    const std::vector<std::string> batch{BinaryArray(Bytea, nicks), BinaryArray(Int4, speeds),
                                         BinaryArray(Int8, times)};
    const BinaryParameters scoreValues(batch);
    const std::vector<std::string> writer{BinaryInt8(writerId_)};
    const BinaryParameters writerValue(writer);

    plain("BEGIN");
    prepared("add_scores", scoreValues);
    prepared("count_change", writerValue);
    plain("COMMIT");
    send(PQpipelineSync(connection));

    // Each statement's results end with a null; the sync's result ends them
    // all. After a failure the server skips the rest (PIPELINE_ABORTED).
    const std::size_t statements = 4;
    std::size_t ended = 0;
    std::size_t failedAt = 0;
    Result failure;
    for (;;) {
        Result result(PQgetResult(connection));
        if (!result) {
            if (PQstatus(connection) != CONNECTION_OK || ++ended > statements)
                break;
            continue;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_PIPELINE_SYNC)
            break;
        if (status != PGRES_COMMAND_OK && status != PGRES_PIPELINE_ABORTED && !failure) {
            failedAt = ended;
            failure = std::move(result);
        }
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        problem_ = FirstLine(PQerrorMessage(connection));
        connection_.reset();
        retryAt_ = Clock::now();
        // Gone at BEGIN: nothing ran. Gone later: the commit may or may not
        // have happened, and it is never reported stored.
        if (failure && failedAt == 0)
            throw StaleConnection(problem_);
        throw StoreUnavailable("the score database is unreachable: " + problem_);
    }
    if (PQexitPipelineMode(connection) == 0)
        Lose(FirstLine(PQerrorMessage(connection)));
    if (failure)
        Check(failure, PGRES_COMMAND_OK);
}

template <typename Read> auto PostgresScoreStore::Reading(Read read) -> decltype(read())
{
    for (int attempt = 1;; ++attempt) {
        const bool wasOpen = connection_ != nullptr;
        Connection();
        try {
            return read();
        } catch (const StoreUnavailable&) {
            if (!wasOpen || attempt > 1)
                throw;
        }
    }
}

std::vector<RankedScore> PostgresScoreStore::Top(int limit)
{
    return Reading([&] {
        const Result result = ExecPrepared("top", {BinaryInt4(limit)}, PGRES_TUPLES_OK);
        std::vector<RankedScore> rows;
        const int count = PQntuples(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            rows.push_back(
                RankedScore{std::string(PQgetvalue(result.get(), i, 0),
                                        static_cast<std::size_t>(PQgetlength(result.get(), i, 0))),
                            ReadInt4(PQgetvalue(result.get(), i, 1)),
                            ReadInt8(PQgetvalue(result.get(), i, 2))});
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
