#include "server/store/SqliteMaintenance.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace
{

// A process holding the write lock a moment (an instance's commit, its
// checkpoint) is waited for this long.
constexpr int BusyWaitMilliseconds = 5000;

void SyncPath(const std::string& path, int flags)
{
    const int file = ::open(path.c_str(), flags | O_CLOEXEC);
    if (file < 0)
        throw std::runtime_error("cannot open " + path + " to sync it");
    const bool synced = ::fsync(file) == 0;
    ::close(file);
    if (!synced)
        throw std::runtime_error("cannot sync " + path);
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

} // namespace

std::vector<std::string> CheckSqliteFile(const std::string& path, int most)
{
    std::error_code missing;
    if (!std::filesystem::is_regular_file(path, missing))
        throw std::runtime_error("there is no score database at " + path);
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    db.setBusyTimeout(BusyWaitMilliseconds);
    std::vector<std::string> findings;
    try {
        SQLite::Statement check(db, "PRAGMA integrity_check(" + std::to_string(most) + ")");
        while (check.executeStep())
            findings.push_back(check.getColumn(0).getString());
    } catch (const SQLite::Exception& error) {
        // A file too damaged to be checked at all (no SQLite header, a root page gone).
        findings.push_back(error.what());
    }
    return findings;
}

std::int64_t BackupSqliteFile(const std::string& path, const std::string& destination)
{
    std::error_code missing;
    if (!std::filesystem::is_regular_file(path, missing))
        throw std::runtime_error("there is no score database at " + path);
    if (SameFile(path, destination))
        throw std::runtime_error("the backup must go to another file than the database");
    const std::string partial = destination + ".partial";
    std::filesystem::remove(partial, missing);
    {
        SQLite::Database source(path, SQLite::OPEN_READONLY);
        source.setBusyTimeout(BusyWaitMilliseconds);
        SQLite::Database copy(partial, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        sqlite3_backup* backup =
            sqlite3_backup_init(copy.getHandle(), "main", source.getHandle(), "main");
        if (backup == nullptr)
            throw std::runtime_error("cannot start the backup: " +
                                     std::string(sqlite3_errmsg(copy.getHandle())));
        // Every page in one step, from one read transaction: a snapshot of
        // one moment, however the instances write meanwhile (in WAL mode a
        // reader never waits for them, nor they for it).
        int step = SQLITE_OK;
        do {
            step = sqlite3_backup_step(backup, -1);
            if (step == SQLITE_BUSY || step == SQLITE_LOCKED)
                sqlite3_sleep(20);
        } while (step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED);
        const int finished = sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE || finished != SQLITE_OK) {
            const std::string why = sqlite3_errstr(step != SQLITE_DONE ? step : finished);
            std::filesystem::remove(partial, missing);
            throw std::runtime_error("the backup failed: " + why);
        }
        // The copy as one file, with no -wal beside it to go astray.
        copy.exec("PRAGMA journal_mode = DELETE");
    }
    std::int64_t scores = 0;
    {
        SQLite::Database copy(partial, SQLite::OPEN_READONLY);
        const std::string check = copy.execAndGet("PRAGMA quick_check(1)").getString();
        if (check != "ok") {
            std::filesystem::remove(partial, missing);
            throw std::runtime_error("the copy does not check out: " + check);
        }
        scores = copy.execAndGet("SELECT count(*) FROM scores").getInt64();
    }
    SyncPath(partial, O_RDONLY);
    std::filesystem::rename(partial, destination);
    const std::filesystem::path folder = std::filesystem::path(destination).parent_path();
    SyncPath(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY);
    return scores;
}
