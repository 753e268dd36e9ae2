#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct PostgresResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresResult = std::unique_ptr<PGresult, PostgresResultClearer>;

// One statement to send: SQL, or the name of a statement prepared before,
// with its parameters in binary form; results in text (0) or binary (1).
struct PostgresQuery {
    static PostgresQuery Sql(std::string sql, int resultFormat = 0)
    {
        return {std::move(sql), false, {}, resultFormat};
    }
    static PostgresQuery Prepared(const char* name, std::vector<std::string> parameters,
                                  int resultFormat = 1)
    {
        return {name, true, std::move(parameters), resultFormat};
    }

    std::string text; // the SQL, or the prepared statement's name
    bool prepared = false;
    std::vector<std::string> parameters;
    int resultFormat = 0;
};

// One connection to the PostgreSQL database, in libpq's non-blocking mode so
// that every exchange has a deadline of a few seconds however the server or
// the network behaves, and Interrupt() ends any wait at once. The server is
// asked to bound statements and lock waits below that deadline, so that it
// says what took so long. A lost connection is opened again by Reopen(), at
// most once per back-off delay (0.1 s doubling up to 5 s).
class PostgresConnection
{
public:
    using Clock = std::chrono::steady_clock;

    // The longest any exchange with the server may take: past it the
    // connection is given up. The server's own bounds lie below it, so that
    // a slow statement or a lock wait ends with the server's word for it and
    // the connection stays usable.
    static constexpr auto AnswerTimeout = std::chrono::seconds(5);
    static constexpr auto FirstRetryDelay = std::chrono::milliseconds(100);

    explicit PostgresConnection(std::string uri);

    // Connects; false, with Problem() saying why, when it cannot.
    bool Open();
    // Makes sure a connection is open, opening a new one for one found lost
    // when the back-off allows; true when it opened one (its statements are
    // to be prepared). Throws StoreUnavailable when none can be had.
    bool Reopen();
    bool IsOpen() const { return connection_ != nullptr; }
    // Open and not known to be broken.
    bool IsUp() const;
    // Gives up the connection after `why`; the next Reopen() may try at once,
    // since a server that restarted is often back already.
    void Drop(const std::string& why);
    // Drop(), then throws StoreUnavailable.
    [[noreturn]] void Lose(const std::string& why);
    // Closes it without a word: what it leads to is not what the store expects.
    void Close() { connection_.reset(); }

    // Sends `query` and returns its answer, once it has the status
    // `expected`, within `timeout`. Throws StoreUnavailable when the
    // connection goes or no answer comes in time (the connection is then
    // given up) and for the server's own bounds; see Check().
    PostgresResult Exec(const PostgresQuery& query, ExecStatusType expected = PGRES_COMMAND_OK,
                        Clock::duration timeout = AnswerTimeout);
    // Prepares a statement for Exec(PostgresQuery::Prepared(name, ...)).
    void Prepare(const char* name, const char* sql, const std::vector<Oid>& types);
    // The outcome of sending `query`: its first error, or its last result.
    // Throws PostgresError::Kind::Cut when it cannot be had by `deadline`.
    PostgresResult Answer(const PostgresQuery& query, Clock::time_point deadline);

    // What the queries of one pipeline answered.
    struct PipelineAnswer {
        std::vector<PostgresResult> results; // each query's, unless it failed or was skipped
        PostgresResult failure;              // the first failure; the server skips the rest
        std::string cut;                     // why the answers stopped short; empty when all came
    };
    // Sends the queries at once and reads their answers together.
    PipelineAnswer Pipeline(const std::vector<PostgresQuery>& queries, Clock::time_point deadline);

    // Returns when `result` has the status `expected`; throws otherwise:
    // StoreUnavailable when the connection or the server is gone (the
    // connection is given up) or the server's own bound ended the statement,
    // PostgresError::Kind::Conflict for a serialization failure or deadlock,
    // std::runtime_error for anything else.
    void Check(const PostgresResult& result, ExecStatusType expected);
    // Ends a transaction under way, if any.
    void RollBack();

    // No wait goes past `cap` while this lives.
    class Cap
    {
    public:
        Cap(PostgresConnection& connection, Clock::time_point cap) : connection_(connection)
        {
            connection_.cap_ = cap;
        }
        ~Cap() { connection_.cap_ = Clock::time_point::max(); }
        Cap(const Cap&) = delete;
        Cap& operator=(const Cap&) = delete;

    private:
        PostgresConnection& connection_;
    };
    // Whether a wait was cut short by its deadline since ClearTimedOut().
    bool TimedOut() const { return timedOut_; }
    void ClearTimedOut() { timedOut_ = false; }

    // Why the last connection attempt failed, or why the connection was given up.
    const std::string& Problem() const { return problem_; }
    // Where the last connection opened leads; never holds a password.
    const std::string& Description() const { return description_; }
    // The one call any thread may make: ends a wait under way, and every later one.
    void Interrupt();

private:
    struct ConnectionCloser {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    // Wakes whatever waits for the server when the service stops.
    struct EventFd {
        EventFd();
        ~EventFd();
        EventFd(const EventFd&) = delete;
        EventFd& operator=(const EventFd&) = delete;
        int fd;
    };

    std::string ErrorMessage() const;
    bool Send(const PostgresQuery& query);
    PostgresResult Checked(bool sent, ExecStatusType expected, Clock::duration timeout);
    PostgresResult Collect(bool sent, Clock::time_point deadline);
    void ReadPipeline(PipelineAnswer& answer, Clock::time_point deadline);
    // Waits until the socket can be read (or written), the deadline passes or
    // the service stops; throws PostgresError::Kind::Cut for the last two.
    void Wait(bool writing, Clock::time_point deadline);
    // Sends what libpq has buffered; the next result of what was sent.
    void Flush(Clock::time_point deadline);
    PostgresResult NextResult(Clock::time_point deadline);

    std::string uri_;
    EventFd interrupt_;
    std::unique_ptr<PGconn, ConnectionCloser> connection_;
    std::string description_;
    std::string problem_;
    Clock::time_point retryAt_{};
    std::chrono::milliseconds retryDelay_ = FirstRetryDelay;
    Clock::time_point cap_ = Clock::time_point::max();
    bool timedOut_ = false;
};
