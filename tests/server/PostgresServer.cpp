/*
 * Runs a private PostgreSQL server in a temporary folder, reachable through a Unix socket there.
 * The constructor prepares the folders, runs initdb, launches a watchdog and starts the server;
 * when a step fails it leaves the reason in problem_ and goes no further. Run carries out the
 * server programs as the right user, running_ tells the destructor whether there is a server to
 * stop, and NewDatabase hands out connection URIs. Freeze and Thaw suspend and resume the server's
 * processes through the list in frozen_.
 */
#include "PostgresServer.h"

#include <libpq-fe.h>

#include <QDir>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <memory>

namespace
{

// Who the server runs as: the postgres user when we are root (the server
// refuses to run as root), else ourselves.
const passwd* ServerUser()
{
    // Null has two meanings: not root, or root without a postgres user. The constructor rules out
    // the second before anything is run.
    return ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr;
}

QString Program(const QString& name)
{
    return QStringLiteral(QUELVARIN_POSTGRES_BINDIR "/") + name;
}

} // namespace

PostgresServer::PostgresServer()
    : folder_(QDir::tempPath() + "/quelvarin-pg-XXXXXX"), socketFolder_(folder_.filePath("socket")),
      dataFolder_(folder_.filePath("data"))
{
    if (!QFile::exists(Program("initdb"))) {
        problem_ = "no PostgreSQL server programs in " QUELVARIN_POSTGRES_BINDIR
                   " (Debian: apt install postgresql)";
        return;
    }
    if (::geteuid() == 0 && ServerUser() == nullptr) {
        problem_ = "running as root, and there is no postgres user to run the server as";
        return;
    }
    QDir().mkpath(socketFolder_);
    QDir().mkpath(dataFolder_);
    if (const passwd* user = ServerUser()) {
        // The folder is ours; the server's user needs to reach into it.
        QFile(folder_.path())
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::ExeOther);
        // Both folders change owner because initdb writes the data and the server creates its
        // socket and log as that user.
        for (const QString& path : {socketFolder_, dataFolder_})
            if (::chown(path.toLocal8Bit().constData(), user->pw_uid, user->pw_gid) != 0) {
                problem_ = "cannot hand " + path + " to the postgres user";
                return;
            }
    }
    // With trust authentication the URIs need no password. Skipping the sync saves time on data
    // that is thrown away.
    if (!Run(Program("initdb"), {"-D", dataFolder_, "-A", "trust", "-U", "postgres", "--no-sync",
                                 "-E", "UTF8", "--locale", "C"}))
        return;

    // Should this process die without tidying up, the watchdog stops the
    // server once it is gone.
    const QString stop = (ServerUser() != nullptr ? "runuser -u postgres -- " : "") +
                         Program("pg_ctl") + " -D '" + dataFolder_ + "' -m immediate stop";
    // kill -0 sends no signal and just tests whether this process still exists, once a second. The
    // redirection keeps the watchdog from holding the test's output open after the test has ended.
    // The process id fills %1 first, then the stop command and folder fill %2 and %3 together.
    QProcess::startDetached(
        "sh", {"-c", QString("exec </dev/null >/dev/null 2>&1; while kill -0 %1; do sleep 1; "
                             "done; %2; rm -rf '%3'")
                         .arg(::getpid())
                         .arg(stop, folder_.path())});
    Start();
}

PostgresServer::~PostgresServer()
{
    // Immediate mode skips the orderly shutdown, as the data is not needed again.
    if (running_)
        Run(Program("pg_ctl"), {"-D", dataFolder_, "-m", "immediate", "-w", "stop"});
}

bool PostgresServer::Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (ServerUser() != nullptr)
        process.start("runuser", QStringList{"-u", "postgres", "--", program} + arguments);
    else
        process.start(program, arguments);
    // Two minutes leaves room for the 60 seconds that pg_ctl itself may wait in Start. A program
    // that cannot be started fails here too.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        problem_ = program + " failed: " + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool PostgresServer::Start()
{
    // An empty listen_addresses turns TCP off, so no port can clash with another server. The log
    // goes in the socket folder, where the server's user may write.
    running_ =
        Run(Program("pg_ctl"),
            {"-D", dataFolder_, "-l", socketFolder_ + "/server.log", "-w", "-t", "60", "-o",
             "-c listen_addresses='' -c unix_socket_directories='" + socketFolder_ + "'", "start"});
    return running_;
}

bool PostgresServer::Stop()
{
    // Fast mode ends open sessions and shuts down cleanly, so Start can bring the same data back.
    // On failure running_ stays true and the destructor tries again.
    if (!Run(Program("pg_ctl"), {"-D", dataFolder_, "-m", "fast", "-w", "stop"}))
        return false;
    running_ = false;
    return true;
}

std::string PostgresServer::NewDatabase()
{
    // The counter gives scores1, scores2 and so on, and moves on even when creation fails.
    const std::string name = "scores" + std::to_string(++databases_);
    const std::string admin =
        "postgresql:///postgres?host=" + socketFolder_.toStdString() + "&user=postgres";
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(admin.c_str()),
                                                                  &PQfinish);
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(connection.get(), ("CREATE DATABASE " + name).c_str()), &PQclear);
    // A failed connection is caught here as well: PQexec then gives a null result, whose status is
    // a fatal error.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        problem_ = QString("CREATE DATABASE failed: ") + PQerrorMessage(connection.get());
        return {};
    }
    return "postgresql:///" + name + "?host=" + socketFolder_.toStdString() + "&user=postgres";
}

// Expects a URI as NewDatabase returns it; without the postgres user part, replace throws. For
// role reader, the ending &user=postgres becomes &user=reader.
std::string PostgresServer::AsRole(std::string uri, const std::string& role)
{
    const std::string user = "&user=postgres";
    return uri.replace(uri.find(user), user.size(), "&user=" + role);
}

// Needs a Thaw before the server is stopped, since a suspended process does not act on a shutdown
// signal until it is continued.
bool PostgresServer::Freeze()
{
    // The postmaster's id is the first line of its pid file; its children
    // are every backend and helper.
    std::ifstream pidFile((dataFolder_ + "/postmaster.pid").toStdString());
    int postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) {
        problem_ = "no postmaster.pid";
        return false;
    }
    // The postmaster goes first in the list and so is suspended first, which keeps it from forking
    // while its children are signalled.
    frozen_ = {postmaster};
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        std::ifstream stat(("/proc/" + entry + "/stat").toStdString());
        std::string line;
        // Skips entries that are not processes, and processes that ended since the listing.
        if (!number || !std::getline(stat, line))
            continue;
        // pid (name) state ppid ...: the name may hold blanks, so count from its end.
        int parent = 0;
        char state = 0;
        // For "812 (postgres) S 800" the text behind the last parenthesis gives state S and parent
        // 800.
        std::istringstream(line.substr(line.rfind(')') + 1)) >> state >> parent;
        if (parent == postmaster)
            frozen_.push_back(pid);
    }
    for (const int pid : frozen_)
        ::kill(pid, SIGSTOP);
    return true;
}

void PostgresServer::Thaw()
{
    for (const int pid : frozen_)
        ::kill(pid, SIGCONT);
    // Emptied so that a second Thaw signals no process ids that may since belong to others.
    frozen_.clear();
}
