#include "server/store/ScoreStore.h"

#include "server/store/PostgresScoreStore.h"
#include "server/store/SqliteScoreStore.h"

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
