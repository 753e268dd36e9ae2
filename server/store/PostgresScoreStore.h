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
// Every exchange with the server has a deadline of a few seconds, however
// the server or the network behaves; the server is asked to bound statements
// and lock waits below it, so that it says what took so long. A lost
// connection is opened again by itself on the next call, at most once per
// back-off delay (0.1 s doubling up to 5 s); in between, calls throw
// StoreUnavailable at once.
class PostgresScoreStore final : public ScoreStore
{
public:
    // Connects and creates what is missing of the schema, or upgrades it;
    // throws when it cannot, naming the step that failed.
    explicit PostgresScoreStore(std::string uri);

    void Add(const std::vector<NewScore>& scores) override;
    std::vector<RankedScore> Top(int limit) override;
    std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) override;
    std::vector<StoredScore> ScoresAfter(std::int64_t afterId) override;
    std::vector<StoredScore> ScoresOf(const std::string& nick) override;
    std::string ChangeMark() override;
    std::chrono::milliseconds ChangeCheckInterval() const override;
    std::string Description() const override { return description_; }
    void Interrupt() override;

private:
    struct ConnectionCloser {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    struct ResultClearer {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    // Wakes whatever waits for the server when the service stops.
    struct EventFd {
        EventFd();
        ~EventFd();
        EventFd(const EventFd&) = delete;
        EventFd& operator=(const EventFd&) = delete;
        int fd;
    };
    using Result = std::unique_ptr<PGresult, ResultClearer>;
    using Clock = std::chrono::steady_clock;

    // The open connection; opens a new one when it was lost and the back-off allows.
    PGconn& Connection();
    void Open();
    void Prepare();
    void CreateOrUpgradeSchema();
    void UpgradeSchema(int version);
    bool Exists(const std::string& sql);
    // Closes a lost connection and throws StoreUnavailable.
    [[noreturn]] void Lose(const std::string& why);

    // Waits until `socket` can be read (or written), the deadline passes or
    // the service stops; throws Cut for the last two.
    void Wait(int socket, bool writing, Clock::time_point deadline);
    // Sends what libpq has buffered; the next result of what was sent.
    void Flush(Clock::time_point deadline);
    Result NextResult(Clock::time_point deadline);
    // The outcome of one query sent: its first error, or its last result.
    Result Collect(Clock::time_point deadline);

    // A statement without parameters (text results), or a prepared one with
    // binary parameters; either answered within `timeout`.
    Result Exec(const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK,
                Clock::duration timeout = std::chrono::seconds(5));
    Result ExecPrepared(const char* name, const std::vector<std::string>& parameters,
                        ExecStatusType expected, int resultFormat = 1);
    void Check(const Result& result, ExecStatusType expected);
    void RollBack();
    // Stores `scores` in one transaction: its statements in one round trip,
    // then its commit.
    void Transaction(const std::vector<NewScore>& scores);
    // After a connection went with a commit under way: whether it was done,
    // told by this store's count of commits, `count` had it been done.
    // Throws StoreInDoubt when that cannot be read.
    bool Committed(const std::string& why, std::int64_t count);

    // The scores a prepared statement of binary parameters reads.
    std::vector<StoredScore> ReadScores(const char* statement,
                                        const std::vector<std::string>& parameters);
    // Runs a read, once more on a new connection when an old one turns out to be gone.
    template <typename Read> auto Reading(Read read) -> decltype(read());

    std::string uri_;
    EventFd interrupt_;
    std::unique_ptr<PGconn, ConnectionCloser> connection_;
    std::int64_t writerId_; // this store's row in score_changes
    std::string description_;
    std::string problem_; // why the last connection attempt failed
    Clock::time_point retryAt_{};
    // No wait goes past this (the end of the Add() under way), and whether one was cut short by it.
    Clock::time_point cap_ = Clock::time_point::max();
    bool timedOut_ = false;
    std::chrono::milliseconds retryDelay_;
};
