/*
 * Plain blocking TCP helpers for tests that drive a service by hand. ConnectFrom opens a socket,
 * and RawExchange and ReadAnswer both collect bytes through ReadUntil, which polls in non-blocking
 * mode and puts the socket back to blocking before it returns. ServiceSendQueue looks at the
 * service's end of a connection through the kernel's tables instead of the socket.
 */
#include "ClientSockets.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace net = boost::asio;
using tcp = net::ip::tcp;

tcp::socket ConnectFrom(net::io_context& io, std::string_view source, std::string_view destination,
                        std::uint16_t port)
{
    const auto to = net::ip::make_address(std::string(destination));
    tcp::socket socket(io, to.is_v6() ? tcp::v6() : tcp::v4());
    // Binding comes before connecting, since the source address is fixed by then; port 0 lets the
    // kernel pick a free one.
    socket.bind(tcp::endpoint(net::ip::make_address(std::string(source)), 0));
    socket.connect(tcp::endpoint(to, port));
    return socket;
}

std::string ReadUntil(tcp::socket& socket, std::string_view until,
                      std::chrono::milliseconds deadline)
{
    socket.non_blocking(true);
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string read;
    char chunk[4096];
    // An empty `until` never ends the loop, so reading goes on to the end of the connection or the
    // deadline; RawExchange relies on this. Bytes that arrived behind the marker in the same chunk
    // are kept in the result.
    while (std::chrono::steady_clock::now() < end &&
           (until.empty() || read.find(until) == std::string::npos)) {
        boost::system::error_code error;
        const std::size_t got = socket.read_some(net::buffer(chunk), error);
        if (error == net::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (error || got == 0)
            break;
        read.append(chunk, got);
    }
    socket.non_blocking(false);
    return read;
}

std::string ReadAnswer(tcp::socket& socket, std::chrono::milliseconds deadline)
{
    std::string answer = ReadUntil(socket, "\r\n\r\n", deadline);
    const std::size_t headEnd = answer.find("\r\n\r\n");
    const std::size_t length = answer.find("Content-Length: ");
    if (headEnd == std::string::npos || length == std::string::npos)
        return answer;
    // The value starts 16 characters after the header name, and stoul stops at the line's end.
    // With the blank line found at 80 and a length of 20, the whole answer is 80 + 4 + 20 = 104
    // bytes.
    const std::size_t total = headEnd + 4 + std::stoul(answer.substr(length + 16));
    while (answer.size() < total) {
        boost::system::error_code error;
        char chunk[4096];
        // Capped at what is still due, so bytes of a following answer stay in the socket.
        const std::size_t got = socket.read_some(
            net::buffer(chunk, std::min(sizeof chunk, total - answer.size())), error);
        if (error)
            break;
        answer.append(chunk, got);
    }
    return answer;
}

std::string RawExchange(tcp::socket& socket, std::string_view raw,
                        std::chrono::milliseconds deadline)
{
    boost::system::error_code ignored;
    net::write(socket, net::buffer(raw.data(), raw.size()), ignored);
    return ReadUntil(socket, {}, deadline);
}

int StatusOf(std::string_view raw)
{
    if (raw.size() < 12 || raw.substr(0, 5) != "HTTP/")
        return 0;
    return std::atoi(std::string(raw.substr(9, 3)).c_str());
}

bool ClosedByService(tcp::socket& socket)
{
    socket.non_blocking(true);
    char byte;
    boost::system::error_code error;
    const std::size_t read = socket.read_some(net::buffer(&byte, 1), error);
    socket.non_blocking(false);
    // would_block means open with nothing to read. A waiting byte also gives false, and is
    // consumed, even if the close comes right behind it.
    return error != net::error::would_block && (error || read == 0);
}

std::optional<std::size_t> ServiceSendQueue(std::uint16_t servicePort, std::uint16_t clientPort)
{
    // Lines of /proc/net/tcp: "sl local_address rem_address st tx_queue:rx_queue ...",
    // addresses as HEX_IP:HEX_PORT.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto portOf = [](const std::string& address) {
                return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16);
            };
            // The service's end is the row with its port as local; the client's own row has the
            // two swapped. A local address ending in :1F90 is port 8080, and queues of
            // 00000010:00000000 give 16 bytes.
            if (portOf(local) == servicePort && portOf(remote) == clientPort)
                return std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return std::nullopt;
}

void RaiseOwnFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
