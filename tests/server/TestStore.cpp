/*
 * Picks the store by an environment variable and hands out a new database name for it, the
 * PostgreSQL server being shared by the whole process.
 */
#include "TestStore.h"

#include "PostgresServer.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

bool TestingPostgres()
{
    const char* store = std::getenv("QUELVARIN_TEST_STORE");
    return store != nullptr && std::strcmp(store, "postgres") == 0;
}

PostgresServer& TestPostgresServer()
{
    // NewTestDatabase() returns before it gets here when testing SQLite, so it starts no server
    // then.
    static PostgresServer server;
    return server;
}

std::string NewTestDatabase(const QTemporaryDir& folder, QString& problem)
{
    if (!TestingPostgres())
        return folder.filePath("scores.sqlite").toStdString();
    PostgresServer& server = TestPostgresServer();
    std::string database;
    if (server.Running())
        database = server.NewDatabase();
    if (database.empty())
        problem = "no PostgreSQL database: " + server.Problem();
    return database;
}
