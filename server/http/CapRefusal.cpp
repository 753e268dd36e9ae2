#include "server/http/CapRefusal.h"

#include "server/http/RequestLog.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <string_view>

namespace
{

// How long the client's first line is waited for, and then how long the
// client has to take the answer.
constexpr auto LineWait = std::chrono::milliseconds(500);
constexpr auto CloseWait = std::chrono::seconds(1);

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

// One refused connection: its first bytes, the answer, then whatever else it
// sends is read and dropped until it closes or the wait is over, so that the
// close does not reset the answer away.
class HeldRefusal : public std::enable_shared_from_this<HeldRefusal>
{
public:
    HeldRefusal(tcp::socket socket, std::atomic<int>& held)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), held_(held)
    {
    }
    ~HeldRefusal() { held_.fetch_sub(1, std::memory_order_relaxed); }

    void Start()
    {
        timer_.expires_after(LineWait);
        timer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error)
                self->Answer();
        });
        Read();
    }

private:
    // One chain of reads from start to end: the first line while it is not
    // answered, then whatever comes is dropped, until the client closes.
    void Read()
    {
        char* into = answered_ ? dropped_.data() : line_.data() + got_;
        const std::size_t room = answered_ ? dropped_.size() : line_.size() - got_;
        socket_.async_read_some(
            net::buffer(into, room),
            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                if (!self->answered_) {
                    self->got_ += bytes;
                    const std::string_view seen(self->line_.data(), self->got_);
                    if (error || seen.find('\n') != std::string_view::npos ||
                        self->got_ == self->line_.size())
                        self->Answer();
                }
                if (error) {
                    if (self->written_)
                        self->Close();
                    return;
                }
                self->Read();
            });
    }

    void Answer()
    {
        if (answered_)
            return;
        answered_ = true;
        std::string_view seen(line_.data(), got_);
        seen = seen.substr(0, seen.find('\n'));
        if (seen.ends_with('\r'))
            seen.remove_suffix(1);
        answer_ = BusyAnswer(seen.ends_with(" HTTP/1.0") ? 10 : 11);
        net::async_write(socket_, net::buffer(answer_),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->written_ = true;
                             if (error) {
                                 self->Close();
                                 return;
                             }
                             beast::error_code ignored;
                             self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                             self->timer_.expires_after(CloseWait);
                             self->timer_.async_wait([self](beast::error_code error) {
                                 if (!error)
                                     self->Close();
                             });
                         });
    }

    void Close()
    {
        timer_.cancel();
        beast::error_code ignored;
        socket_.close(ignored);
    }

    tcp::socket socket_;
    net::steady_timer timer_;
    std::atomic<int>& held_;
    std::array<char, 256> line_{};
    std::array<char, 1024> dropped_{};
    std::size_t got_ = 0;
    bool answered_ = false;
    bool written_ = false;
    std::string answer_;
};

} // namespace

void CapRefusal::Refuse(tcp::socket socket, const std::string& client)
{
    NoteRefusal(client);
    if (held_.fetch_add(1, std::memory_order_relaxed) < MaxHeld) {
        std::make_shared<HeldRefusal>(std::move(socket), held_)->Start();
        return;
    }
    held_.fetch_sub(1, std::memory_order_relaxed);
    const std::string answer = BusyAnswer(11);
    beast::error_code ignored;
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
    if (second <= last || !lastLogSecond_.compare_exchange_strong(last, second))
        return;
    const std::uint64_t count = unlogged_.exchange(0, std::memory_order_relaxed);
    LogRequest(client, "-", "-", 503, 0,
               "connection refused at the connection cap" +
                   (count > 1 ? " (" + std::to_string(count) + " refused since the last line)"
                              : std::string()));
}
