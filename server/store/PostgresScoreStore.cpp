#include "server/store/PostgresScoreStore.h"

#include "server/log/Log.h"
#include "server/store/PostgresError.h"
#include "server/store/PostgresSchema.h"
#include "server/store/PostgresStatements.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace
{

constexpr auto ChangeCheck = std::chrono::milliseconds(200);
// The longest one Add() may take, tries again and a check of a lost commit included.
constexpr auto AddTimeout = std::chrono::seconds(4);

using Kind = PostgresError::Kind;

std::int64_t RandomWriterId()
{
    std::random_device random;
    const std::uint64_t value = (std::uint64_t(random()) << 32) ^ random();
    return static_cast<std::int64_t>(value >> 1); // positive
}

} // namespace

PostgresScoreStore::PostgresScoreStore(std::string uri, StoreAccess access)
    : connection_(std::move(uri)), access_(access), writerId_(RandomWriterId())
{
    if (!connection_.Open()) {
        // Started before its database (a boot, a failover): it waits for it,
        // trying again after 0.1 s and then less and less often, up to every
        // 5 s; the pages are answered meanwhile and adds get 503.
        LogMessage("the score database cannot be reached yet (" + connection_.Problem() +
                   "); waiting for it: pages are answered, adds get 503");
        return;
    }
    SetUp();
}

void PostgresScoreStore::SetUp()
{
    if (access_ == StoreAccess::ReadOnly) {
        Step("preparing the statements", [&] { PrepareReadStatements(connection_); });
        return;
    }
    if (!schemaReady_) {
        CreateOrUpgradeSchema(connection_);
        Step("preparing the statements", [&] { PrepareStatements(connection_); });
        Step("adding this service to table score_changes",
             [&] { connection_.Exec(AddWriterQuery(writerId_)); });
        try {
            connection_.Exec(PruneWritersQuery(writerId_));
        } catch (const StoreUnavailable&) {
            throw;
        } catch (const std::exception&) {
            // A role without DELETE on score_changes keeps the rows: they
            // cost the change mark a little, nothing else.
        }
        schemaReady_ = true;
        return;
    }
    PrepareStatements(connection_);
}

std::chrono::milliseconds PostgresScoreStore::ChangeCheckInterval() const
{
    return ChangeCheck;
}

void PostgresScoreStore::Connect()
{
    if (!connection_.Reopen())
        return;
    try {
        const bool first = !schemaReady_ && access_ == StoreAccess::ReadWrite;
        SetUp();
        if (first)
            LogMessage("the score database is reachable: " + connection_.Description());
    } catch (const StoreUnavailable&) {
        throw;
    } catch (const std::exception&) {
        // Not a connection problem: the database is not what we expect.
        connection_.Close();
        throw;
    }
}

void PostgresScoreStore::CheckWritable()
{
    if (access_ == StoreAccess::ReadOnly)
        throw StoreUnavailable("the score table is read-only (--read-only)", StoreFault::ReadOnly);
    if (!connection_.IsOpen() || !connection_.IsUp())
        throw StoreUnavailable("the score database is unreachable: " + connection_.Problem());
}

void PostgresScoreStore::Add(const std::vector<NewScore>& scores)
{
    if (access_ == StoreAccess::ReadOnly)
        throw StoreUnavailable("the score table is read-only (--read-only)", StoreFault::ReadOnly);
    // However often the connection goes, the caller hears within AddTimeout.
    const PostgresConnection::Cap cap(connection_, Clock::now() + AddTimeout);
    connection_.ClearTimedOut();
    for (int attempt = 1;; ++attempt) {
        Connect();
        try {
            Transaction(scores);
            return;
        } catch (const PostgresError& error) {
            // Unsent: nothing of the transaction was stored, so once more on
            // a new connection; LostInCommit: once more unless it was done.
            if (error.kind == Kind::LostInCommit && Committed(error.what(), error.count))
                return;
            if (error.kind == Kind::Conflict) {
                connection_.RollBack();
                if (attempt == 3)
                    throw std::runtime_error(error.what());
            } else if (attempt == 3 || connection_.TimedOut()) {
                throw StoreUnavailable("the score database is unreachable: " +
                                       connection_.Problem());
            }
        } catch (...) {
            connection_.RollBack();
            throw;
        }
    }
}

void PostgresScoreStore::Transaction(const std::vector<NewScore>& scores)
{
    // The statements go out at once and their answers come back together.
    // The commit follows only once they have answered: should the server
    // stop answering before that, it never gets a commit to carry out later.
    const Clock::time_point deadline = Clock::now() + PostgresConnection::AnswerTimeout;
    enum { Begin, AddScores, CountChange };
    const PostgresConnection::PipelineAnswer answer = connection_.Pipeline(
        {PostgresQuery::Sql("BEGIN", 1), AddScoresQuery(scores), CountChangeQuery(writerId_)},
        deadline);
    if (!answer.cut.empty()) {
        // Gone before the commit was sent: nothing was stored. The server's
        // own word, when it said any, is the real cause.
        const std::string why = answer.failure ? ServerMessage(answer.failure.get()) : answer.cut;
        connection_.Drop(why);
        throw PostgresError(Kind::Unsent, why);
    }
    if (answer.failure)
        connection_.Check(answer.failure, PGRES_COMMAND_OK); // throws; the caller rolls back
    const PostgresResult& counted = answer.results[CountChange];
    Commit(counted ? ChangesOf(*counted, 0) : 0, deadline);
}

void PostgresScoreStore::Commit(std::int64_t counted, Clock::time_point deadline)
{
    PostgresResult committed;
    std::string cut;
    try {
        committed = connection_.Answer(PostgresQuery::Sql("COMMIT"), deadline);
    } catch (const PostgresError& error) {
        cut = error.what();
    }
    if (cut.empty() && PQresultStatus(committed.get()) == PGRES_COMMAND_OK) {
        // A transaction that had failed would answer its COMMIT with ROLLBACK.
        if (std::strcmp(PQcmdStatus(committed.get()), "COMMIT") != 0)
            throw std::runtime_error(std::string("the commit was answered ") +
                                     PQcmdStatus(committed.get()));
        return;
    }
    if (cut.empty() && connection_.IsUp() && !IsConnectionError(SqlState(committed.get())))
        connection_.Check(committed, PGRES_COMMAND_OK); // refused, e.g. a conflict: not done
    // The commit was sent and its answer never came: it may have been done.
    const std::string why = committed ? ServerMessage(committed.get()) : cut;
    connection_.Drop(why);
    throw PostgresError(Kind::LostInCommit, why, counted);
}

bool PostgresScoreStore::Committed(const std::string& why, std::int64_t count)
{
    const std::string lost =
        "the connection to the score database went during a commit (" + why + ")";
    std::string problem = "no time was left to ask";
    // The check's own connection may go too: a few tries, within the add's time.
    for (int attempt = 1; attempt <= 3 && !connection_.TimedOut(); ++attempt) {
        try {
            Connect();
            const PostgresResult row =
                connection_.Exec(WriterChangesQuery(writerId_), PGRES_TUPLES_OK);
            // Only this store's transactions change its count, one at a time.
            const std::int64_t now = ChangesOf(*row, -1);
            if (count > 0 && now == count) {
                LogMessage(lost + "; it was done");
                return true;
            }
            if (count > 0 && now == count - 1) {
                LogMessage(lost + "; it was not done");
                return false;
            }
            problem = "this service's count of commits is not what the commit made it";
            break;
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    throw StoreInDoubt(lost + ", and whether it was done cannot be told: " + problem);
}

template <typename Read> auto PostgresScoreStore::Reading(Read read) -> decltype(read())
{
    for (int attempt = 1;; ++attempt) {
        const bool wasOpen = connection_.IsOpen();
        Connect();
        connection_.ClearTimedOut();
        try {
            return read();
        } catch (const StoreUnavailable&) {
            // Once more only when an old connection was found gone, not
            // when the server was merely slow or gave no answer.
            if (!wasOpen || attempt > 1 || connection_.IsOpen() || connection_.TimedOut())
                throw;
        }
    }
}

std::vector<RankedScore> PostgresScoreStore::Top(int limit)
{
    return Reading([&] { return RankedRows(*connection_.Exec(TopQuery(limit), PGRES_TUPLES_OK)); });
}

std::vector<StoredScore> PostgresScoreStore::ScoresBetween(std::int64_t from, std::int64_t to)
{
    return Reading([&] {
        return StoredRows(*connection_.Exec(ScoresBetweenQuery(from, to), PGRES_TUPLES_OK));
    });
}

std::vector<StoredScore> PostgresScoreStore::ScoresAfter(std::int64_t afterId)
{
    return Reading(
        [&] { return StoredRows(*connection_.Exec(ScoresAfterQuery(afterId), PGRES_TUPLES_OK)); });
}

std::vector<StoredScore> PostgresScoreStore::ScoresOf(const std::string& nick)
{
    return Reading(
        [&] { return StoredRows(*connection_.Exec(ScoresOfQuery(nick), PGRES_TUPLES_OK)); });
}

std::string PostgresScoreStore::ChangeMark()
{
    return Reading(
        [&] { return ChangeMarkOf(*connection_.Exec(ChangeMarkQuery(), PGRES_TUPLES_OK)); });
}

std::string PostgresScoreStore::HandChangeMark()
{
    return Reading([&] {
        const PostgresResult row = connection_.Exec(
            PostgresQuery::Sql("SELECT changes FROM score_changes WHERE writer = 0"),
            PGRES_TUPLES_OK);
        return PQntuples(row.get()) == 1 ? std::string(PQgetvalue(row.get(), 0, 0)) : std::string();
    });
}
