#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>
#include <utility>
#include <vector>

// Every score in a service's database, oldest first, read straight from the file.
inline std::vector<std::pair<std::string, int>> StoredScores(const std::string& databasePath)
{
    SQLite::Database db(databasePath, SQLite::OPEN_READONLY);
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
