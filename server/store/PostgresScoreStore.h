#pragma once

#include "server/store/PostgresConnection.h"
#include "server/store/ScoreStore.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The scores in a PostgreSQL database that several instances of the service
// share. A commit is as durable as the server's synchronous_commit makes it.
// The SQL keeps to what PostgreSQL-compatible distributed databases accept.
// Every exchange with the server has a deadline of a few seconds, however
// the server or the network behaves (see PostgresConnection). A lost
// connection is opened again by itself on the next call, at most once per
// back-off delay (0.1 s doubling up to 5 s); in between, calls throw
// StoreUnavailable at once.
//
// Its rooms: PostgresConnection (non-blocking I/O, deadlines, the wake that
// stops a call), PostgresBinary (the binary encoding), PostgresSchema (the
// tables and their upgrade), PostgresStatements (the SQL on the scores),
// PostgresUri (the --db URI); this class holds the transactions.
//
// Plain libpq, not libpqxx: Debian's libpqxx (6.4) runs every statement
// through blocking calls with no deadline of its own and nothing that could
// wake it when the service stops, sends only bytea parameters in binary and
// reads every result as text, and its pipeline is not libpq's pipeline mode.
// The deadlines, the wake and the one round trip of an add would all still
// be written against libpq beneath it, so it would add a layer, not take one
// away, and text arrays of a batch would cost more than the binary ones.
class PostgresScoreStore final : public ScoreStore
{
public:
    // Connects and creates what is missing of the schema, or upgrades it;
    // throws when it cannot, naming the step that failed. A server that
    // cannot be reached is not a failure: it is connected to (and the schema
    // made) on a later call, while every call throws StoreUnavailable until
    // then. With StoreAccess::ReadOnly it writes nothing, the schema
    // included: a role that may only SELECT, and a hot standby, serve the
    // table.
    explicit PostgresScoreStore(std::string uri, StoreAccess access = StoreAccess::ReadWrite);

    void Add(const std::vector<NewScore>& scores) override;
    std::vector<RankedScore> Top(int limit) override;
    std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) override;
    std::vector<StoredScore> ScoresAfter(std::int64_t afterId) override;
    std::vector<StoredScore> ScoresOf(const std::string& nick) override;
    std::string ChangeMark() override;
    // Row 0 of score_changes, which the trigger on scores counts.
    std::string HandChangeMark() override;
    std::chrono::milliseconds ChangeCheckInterval() const override;
    std::string Description() const override
    {
        return connection_.Description().empty() ? "a PostgreSQL database not reached yet"
                                                 : connection_.Description();
    }
    void Interrupt() override { connection_.Interrupt(); }
    // Unreachable while no connection is up; read-only with --read-only.
    void CheckWritable() override;

private:
    using Clock = PostgresConnection::Clock;

    // Opens a new connection when it was lost and the back-off allows, and
    // prepares the statements on it.
    void Connect();
    // Stores `scores` in one transaction: its statements in one round trip,
    // then its commit. Throws PostgresError for a conflict and for a
    // connection lost before the commit was sent or after.
    void Transaction(const std::vector<NewScore>& scores);
    void Commit(std::int64_t counted, Clock::time_point deadline);
    // After a connection went with a commit under way: whether it was done,
    // told by this store's count of commits, `count` had it been done.
    // Throws StoreInDoubt when that cannot be read.
    bool Committed(const std::string& why, std::int64_t count);

    // Runs a read, once more on a new connection when an old one turns out to be gone.
    template <typename Read> auto Reading(Read read) -> decltype(read());

    // On a new connection: the schema (once) and the statements.
    void SetUp();

    PostgresConnection connection_;
    const StoreAccess access_;
    bool schemaReady_ = false;
    std::int64_t writerId_; // this store's row in score_changes
};
