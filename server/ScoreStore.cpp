/*
 * Chooses the backend from the database string: a lower-case PostgreSQL URI prefix selects
 * PostgresScoreStore, and everything else is handed to SqliteScoreStore.
 */
#include "server/ScoreStore.h"

#include "server/PostgresScoreStore.h"
#include "server/SqliteScoreStore.h"

bool IsPostgresUri(std::string_view database)
{
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::unique_ptr<ScoreStore> OpenScoreStore(const std::string& database)
{
    if (IsPostgresUri(database))
        return std::make_unique<PostgresScoreStore>(database);
    return std::make_unique<SqliteScoreStore>(database);
}
