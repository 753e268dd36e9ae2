#include "server/store/ScoreModeration.h"

#include "server/store/PostgresModeration.h"
#include "server/store/PostgresUri.h"
#include "server/store/SqliteModeration.h"

#include <filesystem>
#include <stdexcept>

std::unique_ptr<ScoreModeration> OpenScoreModeration(const std::string& database)
{
    if (IsPostgresUri(database))
        return std::make_unique<PostgresModeration>(database);
    // Moderating creates nothing: a wrong path is said, not made a new empty file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(database, error))
        throw std::runtime_error("there is no score database at " + database);
    return std::make_unique<SqliteModeration>(database);
}
