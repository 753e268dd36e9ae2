#pragma once

#include <string>
#include <utility>
#include <vector>

// Every score in a service's database (an SQLite file or a PostgreSQL URI),
// oldest first, read straight from the database.
std::vector<std::pair<std::string, int>> StoredScores(const std::string& database);
