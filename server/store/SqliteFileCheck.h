#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What is wrong with the SQLite database file open as `file` (a descriptor
// kept open beside SQLite's own, never closed while SQLite has the file open:
// closing any descriptor of a file drops every POSIX lock this process holds
// on it, SQLite's included) for a database of pages of `pageSize` bytes:
// emptied, cut short or overwritten in place (with bytes that are no SQLite
// header, or with another page size). Nothing when it looks whole. Costs one
// fstat and one read of 100 bytes.
std::optional<std::string> SqliteFileDamage(int file, std::uint32_t pageSize);
