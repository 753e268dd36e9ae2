#pragma once

#include "server/Http.h"
#include "server/ServiceContext.h"

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>

// One client connection: reads requests one after another, each within the
// time-out and the size limits, answers each, and closes on any error.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(tcp::socket&& socket, ServiceContext& context);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void Start();

    // The service is stopping: finish the request under way, if any, then close.
    // An idle connection is closed a second later unless a request starts to arrive.
    void Drain();

private:
    void CloseUnlessARequestArrives();
    void ReadRequest();
    void OnRead(beast::error_code error, std::size_t bytes);
    void Answer(Response response);
    void OnWrite(bool close, beast::error_code error, std::size_t bytes);
    void Close();

    beast::tcp_stream stream_;
    net::steady_timer drainGrace_;
    ServiceContext& context_;
    std::string clientAddress_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    bool busy_ = false; // a request has been read and is not yet answered
    bool draining_ = false;
};
