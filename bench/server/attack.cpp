// The attack the service must shrug off while a normal client reads the table:
// IDLE connections from IDLE_SOURCE that send nothing (reopened when the
// service closes them), and FLOOD connections from FLOOD_SOURCE that post the
// program's add as fast as the answers come, so nearly all get 429.
//   attack PORT IDLE_SOURCE IDLE FLOOD_SOURCE FLOOD SECONDS
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{

// Flooders keep a reference to this, so it has to outlive every handler that may still run.
struct Target {
    net::io_context& io;
    tcp::endpoint service;
};

// Binding to port 0 fixes only the source address and leaves the port to the system, so many
// connections can share one source. A source address that cannot be bound throws.
tcp::socket Open(Target& target, const std::string& source)
{
    tcp::socket socket(target.io, tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
    boost::system::error_code error;
    // A refused connection is not reported here: the socket is returned all the same, and its
    // first read or write fails, which sends a flooder to Restart and makes the idle check open
    // another.
    socket.connect(target.service, error);
    return socket;
}

// One connection that posts, reads the answer, and posts again.
class Flooder : public std::enable_shared_from_this<Flooder>
{
public:
    Flooder(Target& target, std::string source, int id)
        : target_(target), source_(std::move(source)), id_(id), socket_(target.io)
    {
    }
    // The object must already be held by a shared_ptr, because Post calls shared_from_this. The
    // connect blocks the one thread that also runs the handlers.
    void Start()
    {
        socket_ = Open(target_, source_);
        Post();
    }
    // Counts answers of any status and carries on across Restart.
    long answers = 0;

private:
    void Post()
    {
        const std::string nick = "flood" + std::to_string(id_);
        // Runs from 1 to 1000 and wraps: 0 answers give 1, 999 give 1000, 1000 give 1 again.
        const int speed = 1 + static_cast<int>(answers % 1000);
        const std::string body =
            ComposeSubmissionBody(nick, speed, ScrambleNick(nick, speed, [] { return 5; }));
        // Kept in a member because async_write only refers to these bytes until its handler runs;
        // a local string would be gone by then.
        request_ = "POST /morvik/highscores.pl HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        // The captured self keeps the flooder alive while the operation is pending.
        net::async_write(socket_, net::buffer(request_),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (error)
                                 return self->Restart();
                             self->Read();
                         });
    }
    void Read()
    {
        // Every answer ends with its one-line body.
        net::async_read_until(
            socket_, net::dynamic_buffer(buffer_), "\r\n\r\n",
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (error)
                    return self->Restart();
                net::async_read_until(self->socket_, net::dynamic_buffer(self->buffer_), "\n",
                                      [self](boost::system::error_code error, std::size_t) {
                                          if (error)
                                              return self->Restart();
                                          ++self->answers;
                                          self->buffer_.clear();
                                          self->Post();
                                      });
            });
    }
    // Drops any half-read answer along with the socket, so the new connection starts with an empty
    // buffer.
    void Restart()
    {
        boost::system::error_code ignored;
        socket_.close(ignored);
        buffer_.clear();
        Start();
    }

    Target& target_;
    std::string source_;
    int id_;
    tcp::socket socket_;
    std::string request_;
    std::string buffer_;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: attack PORT IDLE_SOURCE IDLE FLOOD_SOURCE FLOOD SECONDS\n");
        return 2;
    }
    net::io_context io;
    Target target{io, tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                    static_cast<unsigned short>(std::atoi(argv[1])))};
    const std::string idleSource = argv[2], floodSource = argv[4];
    const int idleCount = std::atoi(argv[3]), floodCount = std::atoi(argv[5]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[6]));

    std::vector<std::shared_ptr<Flooder>> flooders;
    // Start connects and queues the first post, but no handler runs until io.run_until below.
    for (int i = 0; i < floodCount; ++i) {
        flooders.push_back(std::make_shared<Flooder>(target, floodSource, i));
        flooders.back()->Start();
    }
    // The idle ones: opened, and once a second opened again where the service closed them.
    std::vector<tcp::socket> idle;
    long reopened = 0;
    char byte;
    // Stepping from the previous time rather than from now keeps slow passes from adding up: with
    // SECONDS at 3, passes are due at about 0, 1 and 2 s.
    for (auto next = std::chrono::steady_clock::now(); next < end;
         next += std::chrono::seconds(1)) {
        for (auto& socket : idle) {
            boost::system::error_code error;
            // Without this the probe below would wait on a connection that is open and silent.
            socket.non_blocking(true, error);
            const std::size_t got = socket.read_some(net::buffer(&byte, 1), error);
            // Only "would block" with no byte means still open and idle. End of file, a reset or a
            // byte sent by the service all lead to a new connection.
            if (error != net::error::would_block || got != 0) {
                socket.close(error);
                socket = Open(target, idleSource);
                ++reopened;
            }
        }
        // Fills the list on the first pass; later passes replace sockets in place, so the size
        // stays at IDLE.
        while (static_cast<int>(idle.size()) < idleCount)
            idle.push_back(Open(target, idleSource));
        // The flood advances only inside this call. A flooder always has an operation pending,
        // which keeps the call going until the second is up.
        io.run_until(next + std::chrono::seconds(1));
    }
    long answers = 0;
    // No lock is needed: the handlers that raised these counts ran on this same thread.
    for (const auto& flooder : flooders)
        answers += flooder->answers;
    std::printf("attack: %d idle connections (%ld reopened after the service closed them), "
                "%ld flood answers\n",
                idleCount, reopened, answers);
    return 0;
}
