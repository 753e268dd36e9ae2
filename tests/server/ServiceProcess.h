#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

// The real quelvarin-highscores binary, started on a free loopback port with
// a database of its own (kept across Restart()).
class ServiceProcess
{
public:
    explicit ServiceProcess(QStringList extraArguments = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Whether it started and told its port; why not in Problem().
    bool Running() const { return port_ != 0; }
    QString Problem() const { return problem_; }
    std::uint16_t Port() const { return port_; }
    std::string DatabasePath() const;
    QString Log();

    // SIGTERM, then waits for it to end; its exit code, or -1 when it crashed or hung.
    int Terminate();
    // The two halves of Terminate(), for doing something in between.
    void SendSigterm();
    int WaitForExit();
    // SIGKILL: no chance to finish anything.
    void Kill();
    // Starts it again on the same database (and a new port).
    bool Restart();

private:
    bool Start();

    QStringList arguments_;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> process_;
    std::uint16_t port_ = 0;
    QString problem_;
    QByteArray log_;
};
