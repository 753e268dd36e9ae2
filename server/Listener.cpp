/*
 * Accepts connections in an asynchronous loop: OnAccept hands the socket to a new HttpSession and
 * starts the next accept, or waits 100 ms first when accepting failed. Start and Stop dispatch
 * onto the strand shared by acceptor and timer, so their work never overlaps the handlers. Pending
 * handlers hold a shared_ptr, so the listener must be owned by one before Start.
 */
#include "server/Listener.h"

#include "server/HttpSession.h"
#include "server/SessionRegistry.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>

Listener::Listener(net::io_context& io, const tcp::endpoint& endpoint, ServiceContext& context)
    : io_(io), acceptor_(net::make_strand(io)), backoff_(acceptor_.get_executor()),
      context_(context)
{
    // These overloads throw, so a port already in use surfaces from the constructor.
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
}

void Listener::Start()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->Accept(); });
}

void Listener::Stop()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->acceptor_.close(ignored);
        self->backoff_.cancel();
    });
}

void Listener::Accept()
{
    // Each connection gets a strand of its own.
    acceptor_.async_accept(net::make_strand(io_),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
}

void Listener::OnAccept(beast::error_code error, tcp::socket socket)
{
    // Closing the acceptor completes the pending accept with an error, which would otherwise be
    // logged and retried.
    if (!acceptor_.is_open())
        return;
    if (error) {
        // Out of file descriptors and the like: try again shortly instead of spinning.
        std::fprintf(stderr, "accepting a connection failed: %s\n", error.message().c_str());
        backoff_.expires_after(std::chrono::milliseconds(100));
        backoff_.async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError && self->acceptor_.is_open())
                self->Accept();
        });
        return;
    }
    auto session = std::make_shared<HttpSession>(std::move(socket), context_);
    context_.sessions.Add(session);
    session->Start();
    Accept();
}
