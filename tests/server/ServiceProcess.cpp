#include "ServiceProcess.h"

#include "TestStore.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

ServiceProcess::ServiceProcess(QStringList extraArguments, std::string database, Wait wait,
                               QStringList launcher, int passedSocket)
    : arguments_(std::move(extraArguments)), launcher_(std::move(launcher)),
      passedSocket_(passedSocket), database_(std::move(database))
{
    if (database_.empty())
        database_ = NewTestDatabase(folder_, problem_);
    if (!database_.empty())
        Start(wait);
}

ServiceProcess::~ServiceProcess()
{
    if (process_ && process_->state() != QProcess::NotRunning)
        Kill();
}

std::string ServiceProcess::DatabasePath() const
{
    return folder_.filePath("scores.sqlite").toStdString();
}

QString ServiceProcess::Log()
{
    if (process_)
        log_ += process_->readAllStandardError();
    return QString::fromUtf8(log_);
}

bool ServiceProcess::Alive()
{
    // waitForFinished(0) takes notice of an end that has already happened.
    return process_ && process_->state() != QProcess::NotRunning && !process_->waitForFinished(0);
}

std::size_t ServiceProcess::MemoryKiB(const char* field) const
{
    if (!process_ || process_->processId() <= 0)
        return 0;
    std::ifstream status("/proc/" + std::to_string(process_->processId()) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        // For "VmRSS" the prefix is "VmRSS:"; stoul() skips the blanks after it and stops at the
        // unit, so "   1234 kB" gives 1234.
        if (line.rfind(prefix, 0) == 0)
            return std::stoul(line.substr(prefix.size())); // "   1234 kB"
    }
    return 0;
}

bool ServiceProcess::Start(Wait wait)
{
    port_ = 0;
    log_.clear();
    process_ = std::make_unique<QProcess>();
    QStringList arguments{"--listen", "127.0.0.1:0", "--db", QString::fromStdString(database_)};
    arguments += arguments_;
    QStringList command = launcher_;
    if (passedSocket_ >= 0) {
        // LISTEN_PID must be the pid of the process that takes the socket: the
        // shell's own, which exec keeps.
        command.prepend("sh");
        command.insert(1, "-c");
        command.insert(2, R"(export LISTEN_FDS=1 LISTEN_PID=$$; exec "$@")");
        command.insert(3, "sh");
        const int socket = passedSocket_;
        // In the child, between fork and exec: only async-signal-safe calls.
        process_->setChildProcessModifier([socket] {
            if (socket == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(socket, 3); // the copy is not closed on exec
        });
    }
    if (command.isEmpty()) {
        process_->start(QStringLiteral(QUELVARIN_HIGHSCORES_BIN), arguments);
    } else {
        arguments.prepend(QStringLiteral(QUELVARIN_HIGHSCORES_BIN));
        process_->start(command.first(), command.mid(1) + arguments);
    }
    if (!process_->waitForStarted(10000)) {
        problem_ = "could not start: " + process_->errorString();
        return false;
    }
    return wait == Wait::No || AwaitListening();
}

bool ServiceProcess::AwaitListening()
{
    if (!process_)
        return false;
    // It names its port on its first line of stderr, once it listens.
    static const QRegularExpression listening(
        R"(listening on (?:127\.0\.0\.1|\[[0-9a-f:]+\]):(\d+))");
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const auto match = listening.match(Log());
        if (match.hasMatch()) {
            port_ = static_cast<std::uint16_t>(match.captured(1).toUInt());
            return true;
        }
        if (process_->state() == QProcess::NotRunning)
            break;
        // Short waits let the loop notice an ended process or the deadline even when nothing is
        // printed.
        process_->waitForReadyRead(100);
    }
    problem_ = "did not start listening: " + Log();
    return false;
}

int ServiceProcess::Terminate()
{
    SendSigterm();
    return WaitForExit();
}

void ServiceProcess::SendSigterm()
{
    SendSignal(SIGTERM);
}

void ServiceProcess::SendSignal(int signal)
{
    // Once it has ended its id is 0, and kill(0, ...) would hit this test's
    // whole process group, ctest included.
    const auto pid = static_cast<pid_t>(process_->processId());
    if (pid > 0)
        ::kill(pid, signal);
}

int ServiceProcess::WaitForExit(int milliseconds)
{
    // waitForFinished() is false for a process that has already ended.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(milliseconds))
        return -1;
    Log();
    // An exit code means nothing after a crash, so an end by a signal is told as -1.
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

void ServiceProcess::Kill()
{
    process_->kill();
    process_->waitForFinished(20000);
    Log();
}

bool ServiceProcess::Restart()
{
    if (process_ && process_->state() != QProcess::NotRunning)
        Terminate();
    // If the old process outlasted Terminate(), it is killed when Start() replaces process_, by
    // QProcess's destructor.
    return Start();
}
