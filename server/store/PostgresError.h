#pragma once

#include "server/store/ScoreStore.h"

#include <libpq-fe.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// A failure of an exchange with PostgreSQL that the store itself acts on;
// every other failure reaches the store's callers as StoreUnavailable,
// StoreInDoubt or a plain std::runtime_error.
class PostgresError : public std::runtime_error
{
public:
    enum class Kind {
        // Cut short: no answer in time, the connection broke, or the service
        // is stopping. The connection is no good after it.
        Cut,
        // Two transactions got in each other's way; the one refused may simply run again.
        Conflict,
        // The connection went before the commit was sent: nothing was stored.
        Unsent,
        // The connection went after the commit was sent: it may have been done.
        LostInCommit,
    };

    PostgresError(Kind kind, const std::string& why, std::int64_t count = 0)
        : std::runtime_error(why), kind(kind), count(count)
    {
    }

    Kind kind;
    // LostInCommit: this store's count of commits, had the commit been done.
    std::int64_t count;
};

// What libpq says when neither it nor the server said anything.
inline constexpr const char* UnknownDatabaseError = "unknown database error";

// The first line of a message of libpq's, without the severity in front.
std::string LibpqMessage(const char* message);

// What the server said went wrong, without its "ERROR:" prefix.
std::string ServerMessage(const PGresult* result);

// The result's SQLSTATE; empty for none.
std::string SqlState(const PGresult* result);

// Errors that say the connection or the server is gone: connection errors
// (08), the server shutting down or ending this session (57P), a server that
// is a read-only standby now (25006) or full (53300).
bool IsConnectionError(const std::string& sqlState);

// Runs one step of setting up the store; a failure names the step.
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
