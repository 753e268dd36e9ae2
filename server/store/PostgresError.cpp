/*
 * Reduces the error reports of libpq and the server to one line of text and an SQLSTATE that
 * callers can choose their reaction by. A null message or result is accepted: the text becomes
 * UnknownDatabaseError and the state an empty string, which IsConnectionError answers with false.
 */
#include "server/store/PostgresError.h"

#include <cstring>

std::string LibpqMessage(const char* message)
{
    std::string line = message != nullptr ? message : "";
    line = line.substr(0, line.find('\n'));
    for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "})
        if (line.starts_with(severity))
            line.erase(0, std::strlen(severity));
    return line.empty() ? UnknownDatabaseError : line;
}

std::string ServerMessage(const PGresult* result)
{
    const char* primary =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // Without a primary field the whole message serves, cut to its first line.
    return LibpqMessage(primary != nullptr  ? primary
                        : result != nullptr ? PQresultErrorMessage(result)
                                            : nullptr);
}

std::string SqlState(const PGresult* result)
{
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

bool IsConnectionError(const std::string& sqlState)
{
    return sqlState.starts_with("08") || sqlState.starts_with("57P") || sqlState == "25006" ||
           sqlState == "53300";
}
