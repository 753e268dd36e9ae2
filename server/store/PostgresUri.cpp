#include "server/store/PostgresUri.h"

#include <libpq-fe.h>

bool IsPostgresUri(std::string_view database)
{
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

bool IsValidPostgresUri(const std::string& uri)
{
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &error);
    PQfreemem(error);
    PQconninfoFree(parsed);
    return parsed != nullptr;
}

bool HasUnencodedUserInfo(std::string_view uri)
{
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos)
        return false;
    const std::string_view rest = uri.substr(scheme + 3);
    const std::size_t at = rest.rfind('@');
    return at != std::string_view::npos &&
           rest.substr(0, at).find_first_of("@/?#") != std::string_view::npos;
}

std::string DescribeConnection(const PGconn& connection)
{
    return std::string("PostgreSQL database ") + PQdb(&connection) + " on " + PQhost(&connection) +
           ":" + PQport(&connection) + " as " + PQuser(&connection);
}
