#pragma once

#include <QString>

#include <string>

class PostgresServer;
class QTemporaryDir;

// Which store the services of this test run keep their scores in, as the
// environment says: QUELVARIN_TEST_STORE=postgres, else SQLite. The same
// tests run against either.
bool TestingPostgres();

// The PostgreSQL server of this test run, started on first use and stopped
// when the process ends.
PostgresServer& TestPostgresServer();

// A new empty score database of the store under test, as --db takes it: a
// file in `folder`, or a database of its own on the test run's server. Empty,
// with the reason in `problem`, when there is none.
std::string NewTestDatabase(const QTemporaryDir& folder, QString& problem);
