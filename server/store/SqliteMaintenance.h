#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An operator's upkeep of an SQLite score file, beside instances that serve it.

// What SQLite's integrity_check finds in the file at `path`, opened for
// reading only: "ok" alone when it is sound, else at most `most` findings.
// Throws std::runtime_error when the file cannot be opened at all.
std::vector<std::string> CheckSqliteFile(const std::string& path, int most = 100);

// A consistent copy of the file at `path` in `destination`, made while
// instances go on writing it: SQLite's backup API, from one read transaction,
// into a new file beside `destination` that is synced, checked and then
// renamed over it, so `destination` is never half written. How many scores
// the copy holds. Throws std::runtime_error when it cannot.
std::int64_t BackupSqliteFile(const std::string& path, const std::string& destination);
