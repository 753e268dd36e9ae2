/*
 * Recognises a PostgreSQL URI by its case-sensitive prefix, leaves its syntax to libpq, and
 * describes a connection from the open connection itself.
 */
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
    // libpq allocated both; either may be null, which both calls accept: success leaves no
    // message, failure no options.
    PQfreemem(error);
    PQconninfoFree(parsed);
    return parsed != nullptr;
}

std::string DescribeConnection(const PGconn& connection)
{
    return std::string("PostgreSQL database ") + PQdb(&connection) + " on " + PQhost(&connection) +
           ":" + PQport(&connection) + " as " + PQuser(&connection);
}
