/*
 * Reads the scores table in id order over a connection of its own, not through the store or the
 * service. StoredScores() chooses the reader by the URI scheme and takes anything else for a file
 * path. Both readers keep nicks as raw bytes and throw when the database cannot be read.
 */
#include "StoredScores.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <libpq-fe.h>

#include <endian.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{

std::vector<std::pair<std::string, int>> FromPostgres(const std::string& uri)
{
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()),
                                                                  &PQfinish);
    // The last argument, 1, asks for binary results: nicks come as their bytes, and speed is read
    // as four bytes in network order.
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(connection.get(), "SELECT nick, speed FROM scores ORDER BY id", 0, nullptr,
                     nullptr, nullptr, nullptr, 1),
        &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(connection.get()));
    std::vector<std::pair<std::string, int>> scores;
    for (int i = 0; i < PQntuples(result.get()); ++i) {
        std::uint32_t speed;
        // Copied because the value need not be aligned for an integer. A speed of 500 arrives as
        // 00 00 01 F4, which be32toh() turns into the host's order.
        std::memcpy(&speed, PQgetvalue(result.get(), i, 1), sizeof speed);
        scores.emplace_back(std::string(PQgetvalue(result.get(), i, 0),
                                        static_cast<std::size_t>(PQgetlength(result.get(), i, 0))),
                            static_cast<int>(be32toh(speed)));
    }
    return scores;
}

std::vector<std::pair<std::string, int>> FromSqlite(const std::string& path)
{
    // Read-only, so that looking cannot create or change the file.
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT nick, speed FROM scores ORDER BY id");
    std::vector<std::pair<std::string, int>> scores;
    while (query.executeStep()) {
        const SQLite::Column nick = query.getColumn(0);
        scores.emplace_back(std::string(static_cast<const char*>(nick.getBlob()),
                                        static_cast<std::size_t>(nick.getBytes())),
                            query.getColumn(1).getInt());
    }
    return scores;
}

} // namespace

std::vector<std::pair<std::string, int>> StoredScores(const std::string& database)
{
    if (database.starts_with("postgresql://") || database.starts_with("postgres://"))
        return FromPostgres(database);
    return FromSqlite(database);
}
