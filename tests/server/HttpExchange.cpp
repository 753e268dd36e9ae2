/*
 * Sends one raw request over loopback and parses one answer, with builders for the requests and
 * score bodies to send. Exchange chains connect, write and read as nested handlers on its own
 * io_context, and each failure leaves its text in the answer instead of throwing. ValidBody makes
 * a body that ProgramPost can wrap in a full request.
 */
#include "HttpExchange.h"

#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

HttpAnswer Exchange(std::uint16_t port, std::string_view raw, std::chrono::seconds deadline)
{
    HttpAnswer answer;
    net::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A body over 16 MiB ends as a read error.
    parser.body_limit(16 * 1024 * 1024);
    const std::string request(raw);

    // Set once, so connecting, writing and reading share this one deadline.
    stream.expires_after(deadline);
    stream.async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code error) {
            if (error) {
                answer.error = "connect: " + error.message();
                return;
            }
            net::async_write(
                stream, net::buffer(request), [&](beast::error_code error, std::size_t) {
                    // A refusal may come before the whole request is
                    // sent: read the answer even then.
                    if (error)
                        answer.error = "write: " + error.message();
                    // The read error is appended to a write error, so both show. After a failed
                    // write and a good read, the answer has a status and an error text together.
                    http::async_read(stream, buffer, parser,
                                     [&](beast::error_code error, std::size_t) {
                                         if (error) {
                                             answer.error += " read: " + error.message();
                                             return;
                                         }
                                         // Reached when the whole answer has been parsed; a
                                         // partial one leaves the status 0.
                                         answer.status = parser.get().result_int();
                                         answer.body = parser.get().body();
                                     });
                });
        });
    // Returns once the last handler has run, which keeps the locals captured by reference alive
    // for all of them.
    io.run();
    return answer;
}

std::string ProgramPost(std::string_view body, std::uint16_t port)
{
    // Content-Length counts the bytes of the body as given; nothing is encoded here.
    std::string request = "POST /morvik/highscores.pl HTTP/1.0\r\n"
                          "Connection: keep-alive\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) +
                          "\r\n"
                          "Host: localhost:" +
                          std::to_string(port) +
                          "\r\n"
                          "Accept: text/html, */*\r\n"
                          "Accept-Encoding: identity\r\n"
                          "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.0; pl-PL; rv:1.7.6) "
                          "Gecko/20050226 Firefox/1.0.1\r\n"
                          "\r\n";
    request += body;
    return request;
}

std::string SimpleRequest(std::string_view method, std::string_view target)
{
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

std::string ValidBody(std::string_view nick, int speed)
{
    // The callable yields 7 each time, so it adds no variation between calls with the same nick
    // and speed.
    return ComposeSubmissionBody(nick, speed, ScrambleNick(nick, speed, [] { return 7; }));
}
