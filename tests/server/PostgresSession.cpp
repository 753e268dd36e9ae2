/*
 * Opens one libpq connection and runs SQL on it synchronously, with each result freed by its smart
 * pointer on every way out. A failure is not thrown: its text stays in problem_, and a later
 * success does not clear it.
 */
#include "PostgresSession.h"

PostgresSession::PostgresSession(const std::string& uri)
    : connection_(PQconnectdb(uri.c_str()), &PQfinish)
{
    // After a failed connect libpq still hands back an object, which holds the reason.
    if (PQstatus(connection_.get()) != CONNECTION_OK)
        problem_ = PQerrorMessage(connection_.get());
}

bool PostgresSession::Run(const std::string& sql)
{
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(connection_.get(), sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return true;
    problem_ = sql + ": " + PQerrorMessage(connection_.get());
    return false;
}

std::string PostgresSession::Value(const std::string& sql)
{
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(connection_.get(), sql.c_str()), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) < 1) {
        problem_ = sql + ": " + PQerrorMessage(connection_.get());
        return {};
    }
    // An SQL NULL also comes back as an empty string.
    return PQgetvalue(result.get(), 0, 0);
}
