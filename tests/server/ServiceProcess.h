#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

// The real quelvarin-highscores binary, started on a free loopback port with
// a database of its own (kept across Restart()) in the store under test
// (TestStore.h), or with another instance's database.
class ServiceProcess
{
public:
    enum class Wait { UntilListening, No };

    // `launcher`, when given, runs the binary: e.g. {"prlimit", "--nofile=256:256", "--"}.
    // `passedSocket`, when given, is handed to the launcher (or the binary) as
    // a service manager passes a listening socket: as descriptor 3, named by
    // LISTEN_FDS and LISTEN_PID.
    explicit ServiceProcess(QStringList extraArguments = {}, std::string database = {},
                            Wait wait = Wait::UntilListening, QStringList launcher = {},
                            int passedSocket = -1);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Whether it started and told its port; why not in Problem().
    bool Running() const { return port_ != 0; }
    QString Problem() const { return problem_; }
    std::uint16_t Port() const { return port_; }
    // What it was given as --db: an SQLite file or a PostgreSQL URI.
    std::string Database() const { return database_; }
    // The SQLite file of the default store.
    std::string DatabasePath() const;
    // For a process started with Wait::No: waits until it listens.
    bool AwaitListening();
    QString Log();
    // Whether it has not ended (nor crashed) yet.
    bool Alive();
    // A figure of its memory from /proc/<pid>/status, in KiB ("VmRSS": resident
    // now, "VmHWM": the most it has been); 0 when it is not running.
    std::size_t MemoryKiB(const char* field) const;

    // SIGTERM, then waits for it to end; its exit code, or -1 when it crashed or hung.
    int Terminate();
    // The two halves of Terminate(), for doing something in between.
    void SendSigterm();
    void SendSignal(int signal);
    // Waits at most `milliseconds`; -1 also when it has not ended by then.
    int WaitForExit(int milliseconds = 20000);
    // SIGKILL: no chance to finish anything.
    void Kill();
    // Starts it again on the same database (and a new port).
    bool Restart();

private:
    bool Start(Wait wait = Wait::UntilListening);

    QStringList arguments_;
    QStringList launcher_;
    int passedSocket_ = -1;
    QTemporaryDir folder_;
    std::string database_;
    std::unique_ptr<QProcess> process_;
    std::uint16_t port_ = 0;
    QString problem_;
    QByteArray log_;
};
