#pragma once

#include <string>
#include <string_view>

typedef struct pg_conn PGconn; // libpq's, as libpq-fe.h declares it

// The PostgreSQL connection URIs --db takes (postgresql://USER@HOST:PORT/DBNAME
// or postgres://...). libpq parses them and fills in what they leave out from
// the PG* environment variables; what the log shows of them never holds the
// password.

// Whether --db names a PostgreSQL database rather than an SQLite file.
bool IsPostgresUri(std::string_view database);

// Whether libpq takes `uri` as a connection URI; nothing is connected.
bool IsValidPostgresUri(const std::string& uri);

// Where an open connection leads, for the log: its database, host, port and
// user, never its password.
std::string DescribeConnection(const PGconn& connection);
