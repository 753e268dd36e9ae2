#pragma once

#include "server/http/Http.h"
#include "server/http/ServiceContext.h"

#include <boost/asio/steady_timer.hpp>

#include <memory>

// Accepts connections on one network thread's listening socket and hands
// each to its own HttpSession on that thread.
class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // `acceptor` listens already (see BindListeningSockets); the connections
    // run on its executor, one thread's io_context.
    Listener(tcp::acceptor acceptor, ServiceContext& context);

    tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
    void Start();
    // Stops taking new connections; those already open carry on. Any thread
    // may call it.
    void Stop();

private:
    void Accept();
    void OnAccept(beast::error_code error, tcp::socket socket);

    tcp::acceptor acceptor_;
    net::steady_timer backoff_;
    ServiceContext& context_;
};
