#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Raw client connections for the tests that need more than one request and
// its answer: a chosen source address, requests sent without reading, bytes
// read as they come.

// A blocking connection from `source` (any local address) to `destination`:`port`.
boost::asio::ip::tcp::socket ConnectFrom(boost::asio::io_context& io, std::string_view source,
                                         std::string_view destination, std::uint16_t port);

// Sends `raw` and reads until the service closes the connection or the
// deadline passes; everything read, byte for byte.
std::string RawExchange(boost::asio::ip::tcp::socket& socket, std::string_view raw,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Reads until `until` has arrived, the connection ends or the deadline passes.
std::string ReadUntil(boost::asio::ip::tcp::socket& socket, std::string_view until,
                      std::chrono::milliseconds deadline);

// Reads one whole answer that has a Content-Length.
std::string ReadAnswer(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds deadline);

// The status of the first answer in `raw` ("HTTP/1.1 200 OK" gives 200), 0 when none.
int StatusOf(std::string_view raw);

// Whether the service has closed this connection (reads to its end, or fails);
// takes no more than what is already there.
bool ClosedByService(boost::asio::ip::tcp::socket& socket);

// Bytes the kernel holds unsent or unacknowledged on the service's side of the
// loopback connection whose client end is `clientPort`; none when not found.
std::optional<std::size_t> ServiceSendQueue(std::uint16_t servicePort, std::uint16_t clientPort);

// Raises this process's soft open-file limit to its hard one, for tests that open many sockets.
void RaiseOwnFileLimit();
