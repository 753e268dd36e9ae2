/*
 * Sends a 503 to a connection that is not admitted and closes it within the same call, without
 * waiting for the client. The refusal is counted first, then the bytes already received choose the
 * HTTP version of the answer. Calling threads share the log limit through two atomics, without a
 * lock.
 */
#include "server/http/CapRefusal.h"

#include "server/http/RequestLog.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string_view>

namespace
{

std::string BusyAnswer(unsigned version)
{
    constexpr std::string_view Body = "too many connections; try later\n";
    return std::string(version == 10 ? "HTTP/1.0" : "HTTP/1.1") +
           " 503 Service Unavailable\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(Body.size()) +
           "\r\n"
           "Retry-After: 5\r\n"
           "Connection: close\r\n"
           "\r\n" +
           std::string(Body);
}

// The version of a first line that has arrived whole: 1.0 only when it says so.
unsigned VersionOf(std::string_view bytes)
{
    // Without a line end the version may still be cut short, so it is not read.
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos)
        return 11;
    std::string_view line = bytes.substr(0, end);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line.ends_with(" HTTP/1.0") ? 10 : 11;
}

} // namespace

void CapRefusal::Refuse(tcp::socket socket, const std::string& client)
{
    NoteRefusal(client);
    // What has arrived, without waiting: at most a few KiB, the rest is the kernel's.
    std::array<char, 4096> arrived{};
    const ssize_t got =
        ::recv(socket.native_handle(), arrived.data(), arrived.size(), MSG_DONTWAIT);
    // recv gives -1 when nothing has arrived and 0 when the client has closed its side; both
    // become an empty view, answered as HTTP/1.1.
    const std::string_view bytes(arrived.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::string answer = BusyAnswer(VersionOf(bytes));
    beast::error_code ignored;
    // With a full send buffer write_some then fails instead of blocking this thread.
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(answer), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void CapRefusal::NoteRefusal(const std::string& client)
{
    unlogged_.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    std::int64_t last = lastLogSecond_.load(std::memory_order_relaxed);
    // Of several threads in the same second the exchange lets one through; the others leave their
    // refusals in unlogged_, for this line or a later one.
    if (second <= last || !lastLogSecond_.compare_exchange_strong(last, second))
        return;
    // Reading and zeroing in one step loses no refusal added meanwhile.
    const std::uint64_t count = unlogged_.exchange(0, std::memory_order_relaxed);
    LogRequest(client, "-", "-", 503, 0,
               "connection refused at the connection cap" +
                   (count > 1 ? " (" + std::to_string(count) + " refused since the last line)"
                              : std::string()));
}
