#pragma once

#include "server/http/Http.h"
#include "server/http/ServiceContext.h"

#include <boost/asio/steady_timer.hpp>

#include <memory>

// Accepts connections and hands each to its own HttpSession. While it
// listens, it also has the rate limiter forget quiet clients every few
// seconds, so that their memory is given back even when no add comes.
class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // Binds at once; throws boost::system::system_error when it cannot.
    Listener(net::io_context& io, const tcp::endpoint& endpoint, ServiceContext& context);
    // Takes over a socket that is listening already (one the service manager
    // passed); throws boost::system::system_error when it cannot.
    Listener(net::io_context& io, int listeningSocket, ServiceContext& context);

    tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
    void Start();
    // Stops taking new connections; those already open carry on.
    void Stop();

private:
    void Accept();
    void OnAccept(beast::error_code error, tcp::socket socket);
    void SweepLater();

    net::io_context& io_;
    tcp::acceptor acceptor_;
    net::steady_timer backoff_;
    net::steady_timer sweep_;
    ServiceContext& context_;
};
