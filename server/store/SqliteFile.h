#pragma once

#include "server/store/ScoreStore.h"

#include <SQLiteCpp/Database.h>

#include <sys/types.h>

#include <string>

// The SQLite score file: opening it, its schema and its upgrades.

// The score file at `path`, opened as the store opens it (created or
// upgraded when written, WAL, synced at every commit; a file of up to
// 256 MiB read through by quick_check); throws std::runtime_error naming the
// file, and saying what to do when it is damaged.
SQLite::Database OpenSqliteScoreFile(const std::string& path, StoreAccess access);

// A descriptor for reading the bytes of the file (`device`, `inode`) at
// `path`, beside SQLite's own: one per file for the life of the process,
// never closed, since a close() would drop every POSIX lock the process
// holds on the file, those of SQLite's connections included. -1 when it
// cannot be opened.
int SqliteFileReader(const std::string& path, dev_t device, ino_t inode);
