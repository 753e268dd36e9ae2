#include "server/http/Listener.h"

#include "server/http/ClientAddress.h"
#include "server/http/EdgeContext.h"
#include "server/http/HttpSession.h"
#include "server/http/RateLimiter.h"
#include "server/http/SessionRegistry.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace
{

// A request is at most 12 KiB: a small receive buffer is enough, and a client
// that sends requests without reading the answers cannot park much here.
constexpr int ReceiveBufferBytes = 32 * 1024;
// Answers not yet sent that the kernel may hold for one client; past it the
// write waits, and so does the reading of that client's next request.
constexpr int UnsentBytesQueued = 16 * 1024;

constexpr auto SweepInterval = std::chrono::seconds(10);

} // namespace

Listener::Listener(net::io_context& io, const tcp::endpoint& endpoint, ServiceContext& context)
    : io_(io), acceptor_(net::make_strand(io)), backoff_(acceptor_.get_executor()),
      sweep_(acceptor_.get_executor()), context_(context)
{
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    // Accepted connections inherit it, before their window is announced.
    acceptor_.set_option(net::socket_base::receive_buffer_size(ReceiveBufferBytes));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
}

void Listener::Start()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        self->Accept();
        self->SweepLater();
    });
}

void Listener::Stop()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->acceptor_.close(ignored);
        self->backoff_.cancel();
        self->sweep_.cancel();
    });
}

void Listener::SweepLater()
{
    sweep_.expires_after(SweepInterval);
    sweep_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (error || !self->acceptor_.is_open())
            return;
        self->context_.rateLimiter.Sweep();
        self->SweepLater();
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
    beast::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (peerError) { // already gone
        Accept();
        return;
    }
    ClientAddress client = ClientAddressOf(peer.address());
    // A trusted proxy's connections are many clients': not capped per address.
    const bool proxy = InAnyRange(context_.edge.settings.proxyFrom, peer.address());
    const std::string key = proxy ? std::string() : client.key;
    // A connection that has just been answered is likely to be asked again:
    // only one idle a while is closed for a newcomer.
    const auto minIdle =
        std::min<std::chrono::nanoseconds>(context_.timeout / 2, std::chrono::seconds(3));
    if (!context_.sessions.Admit(key) && !context_.sessions.AdmitClosingIdle(key, minIdle)) {
        context_.edge.metrics.CountRefusedAtCap();
        context_.edge.capRefusal.Refuse(std::move(socket), client.text);
        Accept();
        return;
    }
    const int lowWater = UnsentBytesQueued;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater,
                 sizeof lowWater);
    auto session = std::make_shared<HttpSession>(std::move(socket), std::move(client), context_);
    context_.sessions.Add(session);
    session->Start();
    Accept();
}
