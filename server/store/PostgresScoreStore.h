#pragma once

#include "server/store/ScoreStore.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The scores in a PostgreSQL database that several instances of the service
// share. A commit is as durable as the server's synchronous_commit makes it.
// The SQL keeps to what PostgreSQL-compatible distributed databases accept.
// A lost connection is opened again by itself on the next call, at most once
// per back-off delay (0.1 s doubling up to 5 s); in between, calls throw
// StoreUnavailable at once.
class PostgresScoreStore final : public ScoreStore
{
public:
    // Connects and creates or upgrades the schema; throws when it cannot.
    explicit PostgresScoreStore(std::string uri);

    void Add(const std::vector<NewScore>& scores) override;
    std::vector<RankedScore> Top(int limit) override;
    std::string ChangeMark() override;
    std::chrono::milliseconds ChangeCheckInterval() const override;
    std::string Description() const override { return description_; }

private:
    struct ConnectionCloser {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    struct ResultClearer {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    using Result = std::unique_ptr<PGresult, ResultClearer>;
    using Clock = std::chrono::steady_clock;

    // The open connection; opens a new one when it was lost and the back-off allows.
    PGconn& Connection();
    void Open();
    void Prepare();
    void CreateOrUpgradeSchema();
    // Closes a lost connection and throws StoreUnavailable.
    [[noreturn]] void Lose(const std::string& why);

    // A statement without parameters, or a prepared one with binary parameters.
    Result Exec(const char* sql, ExecStatusType expected = PGRES_COMMAND_OK);
    Result ExecPrepared(const char* name, const std::vector<std::string>& parameters,
                        ExecStatusType expected, int resultFormat = 1);
    void Check(const Result& result, ExecStatusType expected);
    void RollBack();
    // Sends the transaction that stores `scores` in one go and reads its answers.
    void Pipelined(const std::vector<NewScore>& scores);

    // Runs a read, once more on a new connection when an old one turns out to be gone.
    template <typename Read> auto Reading(Read read) -> decltype(read());

    std::string uri_;
    std::unique_ptr<PGconn, ConnectionCloser> connection_;
    std::int64_t writerId_; // this store's row in score_changes
    std::string description_;
    std::string problem_; // why the last connection attempt failed
    Clock::time_point retryAt_{};
    std::chrono::milliseconds retryDelay_;
};
