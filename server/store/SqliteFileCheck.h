#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The SQLite file's own header, as its bytes on disk show it.
struct SqliteHeader {
    std::uint32_t pageSize = 0;
};

// The header of the SQLite file at `path`, read as plain bytes; nothing when
// it cannot be read or is not an SQLite database's.
std::optional<SqliteHeader> ReadSqliteHeader(const std::string& path);

// What is wrong with the file at `path` for an SQLite database of pages of
// `pageSize` bytes: emptied, cut short or overwritten in place (with bytes
// that are no SQLite header, or with another page size). Nothing when it
// looks whole. Costs one open, one read of 100 bytes and one fstat.
std::optional<std::string> SqliteFileDamage(const std::string& path, std::uint32_t pageSize);
