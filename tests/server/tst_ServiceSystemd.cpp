// The service under a service manager, as systemd runs it: readiness, stop
// and watchdog messages on NOTIFY_SOCKET, a hang-up that changes nothing,
// and listening sockets passed in (socket activation) that outlive a restart.
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A datagram socket standing in for systemd's notification socket.
class NotifySocket
{
public:
    // `abstract`: in Linux's abstract namespace, named "@..." in NOTIFY_SOCKET.
    explicit NotifySocket(bool abstract)
    {
        // An abstract name has no folder to keep it apart from others, so the process id does
        // that; the file's name is unique through its temporary folder.
        const std::string path = abstract ? "@quelvarin-test-" + std::to_string(::getpid())
                                          : folder_.filePath("notify").toStdString();
        name_ = QString::fromStdString(path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path has to fit into sun_path with its end mark. The address was zeroed above, so
        // the byte after a file's path is already zero.
        std::memcpy(address.sun_path, path.data(), path.size());
        if (abstract)
            address.sun_path[0] = '\0';
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The length is part of an abstract name, and a zero counted at its end would make it a
        // different name. With sun_path at offset 2, "@quelvarin-test-42" gives 2 + 18 = 20, while
        // the path "/tmp/x/notify" gives 2 + 13 + 1 = 16 with its end mark.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                   (abstract ? 0 : 1));
        bound_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    ~NotifySocket() { ::close(socket_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool Bound() const { return bound_; }
    QString Name() const { return name_; }

    // The messages that arrive within `milliseconds`.
    QStringList Receive(int milliseconds)
    {
        QStringList messages;
        const QDeadlineTimer deadline(milliseconds);
        // The loop goes on for the full time even when messages have come, so that a caller can
        // count those of a fixed span. A timeout or an error of poll ends it.
        while (!deadline.hasExpired()) {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(deadline.remainingTime())) <= 0)
                break;
            char message[4096];
            const ssize_t length = ::recv(socket_, message, sizeof message, 0);
            if (length > 0)
                messages << QString::fromUtf8(message, static_cast<int>(length));
        }
        return messages;
    }

    // Waits at most `milliseconds` for `wanted`; the messages before it are dropped.
    bool AwaitMessage(const QString& wanted, int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        while (!deadline.hasExpired()) {
            // Short slices of at most 100 ms let this return soon after the message has come. A
            // message must equal the wanted text as a whole, and those that arrive after it in the
            // same slice are dropped too.
            if (Receive(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)))
                    .contains(wanted))
                return true;
        }
        return false;
    }

private:
    QTemporaryDir folder_;
    QString name_;
    int socket_ = -1;
    bool bound_ = false;
};

// The environment of the services this scope starts.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : name_(name)
    {
        // A null value leaves the variable alone, which is how a row goes without it. The
        // destructor unsets it in either case and does not bring back an earlier value.
        if (!value.isNull())
            qputenv(name, value);
    }
    ~ScopedEnvironment() { qunsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive this object, as a string literal does.
    const char* name_;
};

// A listening loopback socket that this test holds, as systemd holds a
// .socket unit's: services come and go, the socket and its queue stay.
class HeldSocket
{
public:
    HeldSocket()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address asks for port 0, so the kernel picks a free one and getsockname writes it
        // back into the address. If any step fails, the port stays 0, which the tests check for.
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(socket_, 4096) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~HeldSocket() { ::close(socket_); }
    HeldSocket(const HeldSocket&) = delete;
    HeldSocket& operator=(const HeldSocket&) = delete;

    int Descriptor() const { return socket_; }
    std::uint16_t Port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// systemd-socket-activate (package systemd) passes the sockets it is given on
// to the service, as systemd passes a .socket unit's.
const QStringList SocketActivate{"systemd-socket-activate"};

} // namespace

class TestServiceSystemd : public QObject
{
    Q_OBJECT

private slots:
    void notifiesReadyAliveAndStopping_data();
    void notifiesReadyAliveAndStopping();
    void hangUpChangesNothing();
    void servesThePassedSocket();
    void restartUnderLoadRefusesNothing();
    void refusesAPassedSocketThatDoesNotListen();
};

void TestServiceSystemd::notifiesReadyAliveAndStopping_data()
{
    QTest::addColumn<bool>("abstract");
    QTest::addColumn<QByteArray>("watchdogUsec");
    QTest::addColumn<bool>("watchdogForThisProcess");
    QTest::addColumn<bool>("watchdogWanted");
    QTest::newRow("no watchdog") << false << QByteArray() << true << false;
    // The value is in microseconds: 300000 is 300 ms.
    QTest::newRow("watchdog every 300 ms") << false << QByteArray("300000") << true << true;
    QTest::newRow("abstract socket, watchdog") << true << QByteArray("300000") << true << true;
    // WATCHDOG_PID names another process: the watchdog is not this one's.
    QTest::newRow("watchdog of another process") << false << QByteArray("300000") << false << false;
}

void TestServiceSystemd::notifiesReadyAliveAndStopping()
{
    QFETCH(bool, abstract);
    QFETCH(QByteArray, watchdogUsec);
    QFETCH(bool, watchdogForThisProcess);
    QFETCH(bool, watchdogWanted);
    NotifySocket notify(abstract);
    QVERIFY(notify.Bound());
    // These are set before the service starts, because a process gets its environment when it is
    // started.
    const ScopedEnvironment socket("NOTIFY_SOCKET", notify.Name().toUtf8());
    const ScopedEnvironment usec("WATCHDOG_USEC", watchdogUsec);
    // Process 1 is the first one of the system or container, so a service started by this test
    // cannot have that number.
    const ScopedEnvironment pid("WATCHDOG_PID",
                                watchdogForThisProcess ? QByteArray() : QByteArray("1"));

    // The test does not wait for the service here, so that the ready message itself is what it
    // waits for first.
    ServiceProcess service({}, {}, ServiceProcess::Wait::No);
    QVERIFY(notify.AwaitMessage("READY=1", 20000));
    // Ready means listening: the first request after it is answered.
    QVERIFY(service.AwaitListening());
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);

    // At one message every 150 ms about ten fit into these 1500 ms; asking for four leaves room
    // for a slow machine.
    const int watchdogs = static_cast<int>(notify.Receive(1500).count("WATCHDOG=1"));
    if (watchdogWanted)
        QVERIFY2(watchdogs >= 4, qPrintable(QString::number(watchdogs))); // every 150 ms
    else
        QCOMPARE(watchdogs, 0);

    service.SendSigterm();
    QVERIFY(notify.AwaitMessage("STOPPING=1", 5000));
    QCOMPARE(service.WaitForExit(), 0);
}

void TestServiceSystemd::hangUpChangesNothing()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    for (int i = 1; i <= 3; ++i) {
        service.SendSignal(SIGHUP);
        // Each signal is awaited in the log before the next is sent, since several pending SIGHUPs
        // would be merged into one.
        QTRY_COMPARE(service.Log().count("SIGHUP: nothing to reload"), i);
    }
    QVERIFY(service.Alive());
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("afterhup", 300), 0)).status, 200);
    // And while it stops, a hang-up does not cut the drain short.
    service.SendSigterm();
    service.SendSignal(SIGHUP);
    // An unhandled SIGHUP would kill the process, so the exit code 0 shows that it was still
    // handled during the stop.
    QCOMPARE(service.WaitForExit(), 0);
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(1));
}

void TestServiceSystemd::servesThePassedSocket()
{
    // Declared before the service, the socket is closed only after the service object is gone.
    HeldSocket held;
    QVERIFY(held.Port() != 0);
    // A client that comes before the service has started waits in the socket's queue.
    HttpAnswer early;
    // The kernel completes the connection for a listening socket even though nobody accepts it
    // yet, so the client can send its request and wait. It writes to early, which is read only
    // after the join.
    std::thread client(
        [&] { early = Exchange(held.Port(), ProgramPost(ValidBody("early", 300), 0)); });
    ServiceProcess service({}, {}, ServiceProcess::Wait::No, SocketActivate, held.Descriptor());
    // The result is kept and checked after the join: a failing QVERIFY2 returns from the function,
    // and destroying a thread that is not joined ends the program.
    const bool listening = service.AwaitListening();
    client.join();
    QVERIFY2(listening, qPrintable(service.Problem()));
    QCOMPARE(service.Port(), held.Port()); // --listen 127.0.0.1:0 gave way to the passed socket
    QVERIFY(service.Log().contains("sockets passed by the service manager"));
    QCOMPARE(early.status, 200);
    QCOMPARE(Exchange(held.Port(), SimpleRequest("GET", "/")).status, 200);
}

void TestServiceSystemd::restartUnderLoadRefusesNothing()
{
    HeldSocket held;
    QVERIFY(held.Port() != 0);
    ServiceProcess service({"--rate-limit", "0"}, {}, ServiceProcess::Wait::No, SocketActivate,
                           held.Descriptor());

    // Clients posting on new connections all through the restarts.
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0};
    std::atomic<int> failed{0};
    // The mutex guards firstFailure while the clients run; after they are joined it is read
    // without it.
    std::mutex failureMutex;
    std::string firstFailure;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; !stop; ++i) {
                const HttpAnswer answer = Exchange(
                    held.Port(),
                    ProgramPost(ValidBody("c" + std::to_string(c) + "n" + std::to_string(i), 300),
                                0));
                (answer.status == 200 ? stored : failed)++;
                // Any answer but 200 is a failure here, a 503 included, as a restart must not be
                // noticed by clients.
                if (answer.status != 200) {
                    const std::lock_guard lock(failureMutex);
                    if (firstFailure.empty())
                        firstFailure = std::to_string(answer.status) + " " + answer.error;
                }
            }
        });
    }
    bool restarted = service.AwaitListening();
    // A failed start ends the loop but not the test, because the clients have to be stopped and
    // joined before anything is checked.
    for (int restart = 0; restarted && restart < 3; ++restart) {
        // The pause lets adds go through between restarts, so that each one comes under load.
        QTest::qWait(300);
        restarted = service.Restart();
    }
    QTest::qWait(300);
    stop = true;
    for (std::thread& client : clients)
        client.join();
    QVERIFY2(restarted, qPrintable(service.Problem()));
    QVERIFY2(failed == 0, (std::to_string(failed) + ", the first: " + firstFailure + "\n" +
                           service.Log().right(3000).toStdString())
                              .c_str());
    // Without this the test could pass with hardly any adds, having shown nothing about the
    // restarts.
    QVERIFY(stored > 20);
    // Every add answered 200 is stored, once.
    QCOMPARE(StoredScores(service.Database()).size(), static_cast<std::size_t>(stored.load()));
}

void TestServiceSystemd::refusesAPassedSocketThatDoesNotListen()
{
    // This is a TCP socket that has only been created, with no address and no listen call.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ServiceProcess service({}, {}, ServiceProcess::Wait::No, {}, bound);
    QCOMPARE(service.WaitForExit(), 1);
    ::close(bound);
    // In systemd's protocol the passed sockets are numbered from 3, after the standard streams, so
    // the only one here is 3.
    QVERIFY2(service.Log().contains("descriptor 3 passed by the service manager is not a "
                                    "listening TCP socket"),
             qPrintable(service.Log()));
}

QTEST_GUILESS_MAIN(TestServiceSystemd)
#include "tst_ServiceSystemd.moc"
