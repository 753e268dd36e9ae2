/*
 * Plays one scripted HTTP exchange on the loopback interface from a thread of its own. The
 * constructor binds, listens and opens a stop pipe before it starts serve(), which accepts one
 * client, reads its request, writes the answer and ends the connection as the script says. Waits
 * in serve() also watch the stop pipe, so finish() can cut them short with a single byte. What the
 * thread records is plain data, to be read only after finish() has joined it.
 */
#include "LoopbackServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

constexpr auto IdleLimit = std::chrono::seconds(15);

std::size_t ContentLength(const std::string& head)
{
    // The request's own Content-Length line, as sent (name matched exactly).
    const std::string name = "\r\nContent-Length: ";
    // The leading line break ties the match to the start of a header line, and stoul stops at the
    // first non-digit: "Content-Length: 42" followed by a line break gives 42. Without the header
    // the body counts as empty.
    const auto at = head.find(name);
    if (at == std::string::npos)
        return 0;
    return std::stoul(head.substr(at + name.size()));
}

// False when the client went away: nothing more to say.
bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

TLoopbackServer::TLoopbackServer(TAnswerScript script, std::uint16_t port)
    : FScript(std::move(script))
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    // Lets a fixed port be bound again while connections of an earlier server on it linger in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 4) != 0) {
        // Copied before close(), which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(FListen);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    // With port 0 the kernel chose the number, so it is read back for port() and url().
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    if (::pipe2(FStopPipe, O_CLOEXEC) != 0) {
        ::close(FListen);
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    // Started last: serve() uses both the listening socket and the pipe, and a throw further up
    // must not leave a joinable thread behind.
    FThread = std::thread(&TLoopbackServer::serve, this);
}

TLoopbackServer::~TLoopbackServer()
{
    // Joins the thread before the descriptors it polls are closed.
    finish(std::chrono::milliseconds(0));
    ::close(FListen);
    ::close(FStopPipe[0]);
    ::close(FStopPipe[1]);
}

std::string TLoopbackServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

bool TLoopbackServer::finish(std::chrono::milliseconds limit)
{
    if (FJoined)
        return true;
    // The thread ends by itself or, past the limit, on the stop pipe.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool onItsOwn = true;
    while (!FDone.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            onItsOwn = false;
            // Nobody reads this byte, so the pipe stays readable and every later wait in serve()
            // ends at once as well.
            const char byte = 's';
            (void)!::write(FStopPipe[1], &byte, 1);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FThread.join();
    FJoined = true;
    return onItsOwn;
}

bool TLoopbackServer::waitReadable(int fd, std::chrono::milliseconds limit) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(limit.count()));
    // False on a time-out, a poll error or a stop request, even if fd has data too. A hang-up
    // counts as readable; the recv() that follows then reports it.
    return ready > 0 && (fds[1].revents & POLLIN) == 0;
}

void TLoopbackServer::serve()
{
    // Its destructor sets FDone on every way out of serve(), early returns included, so finish()
    // need not sit out its limit.
    struct MarkDone {
        std::atomic<bool>& done;
        ~MarkDone() { done.store(true); }
    } markDone{FDone};

    if (!waitReadable(FListen, IdleLimit))
        return;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    FConnected = true;

    // The request: the head up to the blank line, then Content-Length bytes.
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    // The total is unknown until the blank line arrives: a head of 100 bytes with a Content-Length
    // of 20 makes it 100 + 4 + 20 = 124.
    while (wanted == std::string::npos || FRequest.size() < wanted) {
        if (!waitReadable(fd, IdleLimit))
            break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        FRequest.append(buffer, static_cast<std::size_t>(got));
        const auto headEnd = FRequest.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos)
            wanted = headEnd + 4 + ContentLength(FRequest.substr(0, headEnd));
    }

    if (FScript.answers) {
        if (FScript.delay.count() > 0)
            waitReadable(FStopPipe[0], FScript.delay); // an interruptible sleep
        // A piece size of 0 sends all at once; 10 bytes in pieces of 4 go out as 4, 4 and 2. An
        // empty answer skips the loop, so a step of 0 never repeats.
        const std::size_t piece = FScript.pieceSize ? FScript.pieceSize : FScript.answer.size();
        for (std::size_t at = 0; at < FScript.answer.size(); at += piece) {
            if (at > 0 && FScript.trickle.count() > 0) {
                pollfd stop{FStopPipe[0], POLLIN, 0};
                if (::poll(&stop, 1, static_cast<int>(FScript.trickle.count())) != 0)
                    break;
            }
            SendAll(fd, FScript.answer.data() + at, std::min(piece, FScript.answer.size() - at));
        }
        std::size_t repeated = 0;
        // Blocking sends into a client that stopped reading: each is bounded
        // by a send time-out, so the stop pipe is looked at in between.
        const timeval sendLimit{0, 200'000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        const std::size_t size = FScript.repeat.size();
        while (size > 0) {
            // Each round starts where the last one stopped, so the stream stays whole.
            const std::size_t at = repeated % size;
            pollfd stop{FStopPipe[0], POLLIN, 0};
            // The pause comes only between whole copies: if 3 of 5 bytes went out, the other 2
            // follow without one.
            if (::poll(&stop, 1, at == 0 ? static_cast<int>(FScript.trickle.count()) : 0) != 0)
                break;
            const ssize_t sent = ::send(fd, FScript.repeat.data() + at, size - at, MSG_NOSIGNAL);
            // EAGAIN is the send time-out, not a lost client, so the loop goes round and looks at
            // the stop pipe again.
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            if (sent > 0)
                repeated += static_cast<std::size_t>(sent);
        }
        if (FScript.repeated)
            *FScript.repeated = repeated;
    }

    if (FScript.answers && FScript.end == TAnswerScript::TEnd::Reset) {
        // Lingering for zero seconds makes close() drop unsent data and send a reset instead of
        // the normal ending.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (!FScript.answers || FScript.end == TAnswerScript::TEnd::Hold) {
        // Wait for the client to close its end (or reset it).
        while (waitReadable(fd, IdleLimit) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    FEndedAt = std::chrono::steady_clock::now();
    ::close(fd);
}

std::uint16_t UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; the socket never listens, so closing it frees the
    // port at once.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
