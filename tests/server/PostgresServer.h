#pragma once

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// A PostgreSQL server of the test's own: a new cluster in a temporary folder,
// reached only through a Unix socket there, run as the unprivileged postgres
// user when the tests run as root. It is stopped when this object goes, and by
// a watchdog when the test process dies without tidying up.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Whether it runs; why not in Problem().
    bool Running() const { return running_; }
    QString Problem() const { return problem_; }

    // A new empty database on it, as the URI the service takes.
    std::string NewDatabase();

    // The URI of `database` (a URI NewDatabase() gave) for another role.
    static std::string AsRole(std::string uri, const std::string& role);

    // Stops the server (fast shutdown: clients are cut off) and starts it again.
    bool Stop();
    bool Start();

    // Stops every process of the server with SIGSTOP, as a frozen machine
    // would: connections stay open and nothing answers. Thaw() resumes them.
    bool Freeze();
    void Thaw();

private:
    // Runs one of the server's programs (as postgres when root); its output on failure.
    bool Run(const QString& program, const QStringList& arguments);

    QTemporaryDir folder_;
    QString socketFolder_;
    QString dataFolder_;
    bool running_ = false;
    int databases_ = 0;
    QString problem_;
    std::vector<int> frozen_;
};
