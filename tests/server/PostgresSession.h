#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

// A connection of the test's own to a PostgreSQL database, beside the
// service's: to hold a lock, end the service's sessions or set up roles.
class PostgresSession
{
public:
    explicit PostgresSession(const std::string& uri);

    // Runs one statement; false, with the reason in Problem(), when it fails.
    bool Run(const std::string& sql);
    // The first field of the first row of a query's answer, as text; empty on failure.
    std::string Value(const std::string& sql);
    std::string Problem() const { return problem_; }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
    std::string problem_;
};
