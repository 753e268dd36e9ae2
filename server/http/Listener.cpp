#include "server/http/Listener.h"

#include "server/http/ClientAddress.h"
#include "server/http/ConnectionCounts.h"
#include "server/http/EdgeContext.h"
#include "server/http/HttpSession.h"
#include "server/http/SessionRegistry.h"
#include "server/log/Log.h"

#include <boost/asio/dispatch.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <string_view>

namespace
{

// Answers not yet sent that the kernel may hold for one client; past it the
// write waits, and so does the reading of that client's next request.
constexpr int UnsentBytesQueued = 16 * 1024;

} // namespace

Listener::Listener(tcp::acceptor acceptor, ServiceContext& context)
    : acceptor_(std::move(acceptor)), backoff_(acceptor_.get_executor()), context_(context)
{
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
    // The connection runs on this thread's io_context, which no other thread
    // runs: its handlers never overlap without a strand.
    acceptor_.async_accept(beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
}

void Listener::OnAccept(beast::error_code error, tcp::socket socket)
{
    // A connection taken just as the listener stopped is still served, and
    // drained: on a socket the service manager keeps open across a restart,
    // dropping it would reset a client that no other instance can answer.
    const auto acceptNext = [this] {
        if (acceptor_.is_open())
            Accept();
    };
    if (error && !acceptor_.is_open())
        return;
    if (error) {
        // Out of file descriptors and the like: try again shortly instead of spinning.
        LogMessage("accepting a connection failed: " + error.message());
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
        acceptNext();
        return;
    }
    ClientAddress client = ClientAddressOf(peer.address());
    // A trusted proxy's connections are many clients': not capped per address.
    const bool proxy = InAnyRange(context_.edge.settings.proxyFrom, peer.address());
    const std::string key = proxy ? std::string() : client.key;
    // At the total cap, a connection kept alive idle makes room; only one
    // idle a while, since one just answered is likely to be asked again.
    const auto minIdle =
        std::min<std::chrono::nanoseconds>(context_.timeout / 2, std::chrono::seconds(3));
    const bool admitted =
        context_.connections.Admit(key) ||
        (context_.connections.AtTotalCap() && context_.sessions.CloseLongestIdle(minIdle) &&
         context_.connections.Admit(key, true));
    if (!admitted) {
        context_.edge.metrics.CountRefusedAtCap();
        context_.edge.capRefusal.Refuse(std::move(socket), client.text);
        acceptNext();
        return;
    }
    const int lowWater = UnsentBytesQueued;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater,
                 sizeof lowWater);
    // An answer goes out in one write: sent at once, not held back until
    // the client has acknowledged the one before.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(std::move(socket), std::move(client), context_);
    context_.sessions.Add(session);
    session->Start();
    acceptNext();
}
