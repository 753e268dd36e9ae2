#include "server/store/PostgresConnection.h"

#include "server/store/PostgresError.h"
#include "server/store/PostgresUri.h"
#include "server/store/ScoreStore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace
{

constexpr auto LongestRetryDelay = std::chrono::milliseconds(5000);
// Seconds for connecting to one host (libpq counts whole seconds, 2 at least).
constexpr const char* ConnectTimeout = "3";
constexpr const char* SessionBounds = "-c statement_timeout=3000 -c lock_timeout=2000"
                                      " -c idle_in_transaction_session_timeout=10000";

using Kind = PostgresError::Kind;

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

bool Failed(ExecStatusType status)
{
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
           status == PGRES_NONFATAL_ERROR;
}

// A blocking connect to `uri`, with the service's bounds on the session.
PGconn* ConnectWithBounds(const std::string& uri)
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
        ConnectTimeout,         "10",        "5",    "3", "10000", SessionBounds,
        "quelvarin-highscores", uri.c_str(), nullptr};
    return PQconnectdbParams(keywords, values, 1);
}

} // namespace

PostgresConnection::EventFd::EventFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

PostgresConnection::EventFd::~EventFd()
{
    ::close(fd);
}

PostgresConnection::PostgresConnection(std::string uri) : uri_(std::move(uri)) {}

bool PostgresConnection::Open()
{
    std::unique_ptr<PGconn, ConnectionCloser> connection(ConnectWithBounds(uri_));
    std::string failure;
    if (!connection)
        failure = "out of memory";
    else if (PQstatus(connection.get()) != CONNECTION_OK ||
             PQsetnonblocking(connection.get(), 1) != 0)
        failure = LibpqMessage(PQerrorMessage(connection.get()));
    if (!failure.empty()) {
        problem_ = failure;
        retryAt_ = Clock::now() + retryDelay_;
        retryDelay_ = std::min(retryDelay_ * 2, LongestRetryDelay);
        return false;
    }
    connection_ = std::move(connection);
    retryDelay_ = FirstRetryDelay;
    // Notices ("relation already exists, skipping") are no news to the log.
    PQsetNoticeProcessor(
        connection_.get(), [](void*, const char*) {}, nullptr);
    description_ = DescribeConnection(*connection_);
    return true;
}

bool PostgresConnection::Reopen()
{
    // A connection the server has closed shows it here: reading what is
    // waiting on its socket finds the end.
    if (connection_ &&
        (PQstatus(connection_.get()) != CONNECTION_OK || PQconsumeInput(connection_.get()) == 0))
        Drop(ErrorMessage());
    if (connection_)
        return false;
    if (Clock::now() < retryAt_ || !Open())
        throw StoreUnavailable("the score database is unreachable: " + problem_);
    return true;
}

bool PostgresConnection::IsUp() const
{
    return PQstatus(connection_.get()) == CONNECTION_OK;
}

void PostgresConnection::Drop(const std::string& why)
{
    problem_ = why;
    connection_.reset();
    retryAt_ = Clock::now();
}

void PostgresConnection::Lose(const std::string& why)
{
    Drop(why);
    throw StoreUnavailable("the score database is unreachable: " + why);
}

void PostgresConnection::Interrupt()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(interrupt_.fd, &one, sizeof one);
}

std::string PostgresConnection::ErrorMessage() const
{
    return LibpqMessage(PQerrorMessage(connection_.get()));
}

bool PostgresConnection::Send(const PostgresQuery& query)
{
    const BinaryParameters bound(query.parameters);
    if (query.prepared)
        return PQsendQueryPrepared(connection_.get(), query.text.c_str(), bound.Count(),
                                   bound.values.data(), bound.lengths.data(), bound.formats.data(),
                                   query.resultFormat) != 0;
    return PQsendQueryParams(connection_.get(), query.text.c_str(), bound.Count(), nullptr,
                             bound.values.data(), bound.lengths.data(), bound.formats.data(),
                             query.resultFormat) != 0;
}

PostgresResult PostgresConnection::Exec(const PostgresQuery& query, ExecStatusType expected,
                                        Clock::duration timeout)
{
    return Checked(Send(query), expected, timeout);
}

void PostgresConnection::Prepare(const char* name, const char* sql, const std::vector<Oid>& types)
{
    Checked(PQsendPrepare(connection_.get(), name, sql, static_cast<int>(types.size()),
                          types.data()) != 0,
            PGRES_COMMAND_OK, AnswerTimeout);
}

PostgresResult PostgresConnection::Answer(const PostgresQuery& query, Clock::time_point deadline)
{
    return Collect(Send(query), deadline);
}

PostgresResult PostgresConnection::Checked(bool sent, ExecStatusType expected,
                                           Clock::duration timeout)
{
    PostgresResult result;
    try {
        result = Collect(sent, Clock::now() + timeout);
    } catch (const PostgresError& cut) {
        Lose(cut.what());
    }
    Check(result, expected);
    return result;
}

PostgresResult PostgresConnection::Collect(bool sent, Clock::time_point deadline)
{
    if (!sent)
        throw PostgresError(Kind::Cut, ErrorMessage());
    Flush(deadline);
    PostgresResult kept;
    for (PostgresResult result = NextResult(deadline); result; result = NextResult(deadline)) {
        const bool failed = Failed(PQresultStatus(result.get()));
        if (!kept || failed)
            kept = std::move(result);
        if (failed) {
            // Read to the end of the query, keeping its first error.
            while (PostgresResult(NextResult(deadline)))
                ;
            break;
        }
    }
    return kept;
}

PostgresConnection::PipelineAnswer
PostgresConnection::Pipeline(const std::vector<PostgresQuery>& queries, Clock::time_point deadline)
{
    if (PQenterPipelineMode(connection_.get()) == 0)
        Lose(ErrorMessage());
    bool sent = true;
    for (const PostgresQuery& query : queries)
        sent = sent && Send(query);
    sent = sent && PQpipelineSync(connection_.get()) != 0;

    PipelineAnswer answer;
    answer.results.resize(queries.size());
    if (!sent)
        answer.cut = ErrorMessage();
    try {
        if (sent)
            Flush(deadline);
        ReadPipeline(answer, deadline);
    } catch (const PostgresError& cut) {
        answer.cut = cut.what();
    }
    if (answer.cut.empty() && PQexitPipelineMode(connection_.get()) == 0)
        Lose(ErrorMessage());
    return answer;
}

void PostgresConnection::ReadPipeline(PipelineAnswer& answer, Clock::time_point deadline)
{
    // Each query's results end with a null; the sync's result ends them
    // all. After a failure the server skips the rest (PIPELINE_ABORTED).
    std::size_t query = 0;
    while (answer.cut.empty()) {
        PostgresResult result = NextResult(deadline);
        if (!result) {
            if (!IsUp())
                answer.cut = ErrorMessage();
            ++query;
            continue;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_PIPELINE_SYNC)
            return;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK &&
            status != PGRES_PIPELINE_ABORTED) {
            if (!answer.failure)
                answer.failure = std::move(result);
        } else if (query < answer.results.size()) {
            answer.results[query] = std::move(result);
        }
    }
}

void PostgresConnection::Check(const PostgresResult& result, ExecStatusType expected)
{
    if (result && PQresultStatus(result.get()) == expected)
        return;
    const std::string sqlState = SqlState(result.get());
    std::string message = ServerMessage(result.get());
    if (message == UnknownDatabaseError && connection_)
        message = ErrorMessage();

    // Gone: a new connection may find it (or the new primary) later.
    if (!IsUp() || IsConnectionError(sqlState))
        Lose(message);
    // The server's own bounds: a statement that ran too long (57014) or a
    // lock it waited too long for (55P03). Nothing was done, and the
    // connection is still good.
    if (sqlState == "57014" || sqlState == "55P03")
        throw StoreUnavailable("the score database is too slow just now: " + message);
    if (sqlState == "40001" || sqlState == "40P01")
        throw PostgresError(Kind::Conflict, message);
    throw std::runtime_error(message);
}

void PostgresConnection::RollBack()
{
    if (!connection_ || PQtransactionStatus(connection_.get()) == PQTRANS_IDLE)
        return;
    try {
        Exec(PostgresQuery::Sql("ROLLBACK"));
    } catch (const std::exception&) {
        // A connection that cannot even roll back has been closed by Exec.
    }
}

void PostgresConnection::Wait(bool writing, Clock::time_point deadline)
{
    pollfd watched[2] = {
        {PQsocket(connection_.get()), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
        {interrupt_.fd, POLLIN, 0}};
    deadline = std::min(deadline, cap_);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut_ = true;
            throw PostgresError(Kind::Cut, "no answer within the time-out");
        }
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR)
            throw PostgresError(Kind::Cut,
                                std::string("cannot wait for the server: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        if (watched[1].revents != 0)
            throw PostgresError(Kind::Cut, "the service is stopping");
        return; // ready, or an error on the socket that libpq will tell
    }
}

void PostgresConnection::Flush(Clock::time_point deadline)
{
    for (;;) {
        const int unsent = PQflush(connection_.get());
        if (unsent == 0)
            return;
        if (unsent < 0)
            throw PostgresError(Kind::Cut, ErrorMessage());
        Wait(true, deadline);
        // The server may be waiting for us to read before it reads on.
        if (PQconsumeInput(connection_.get()) == 0)
            throw PostgresError(Kind::Cut, ErrorMessage());
    }
}

PostgresResult PostgresConnection::NextResult(Clock::time_point deadline)
{
    while (PQisBusy(connection_.get()) != 0) {
        Wait(false, deadline);
        if (PQconsumeInput(connection_.get()) == 0)
            throw PostgresError(Kind::Cut, ErrorMessage());
    }
    return PostgresResult(PQgetResult(connection_.get()));
}
