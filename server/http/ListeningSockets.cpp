#include "server/http/ListeningSockets.h"

#include <sys/socket.h>

namespace
{

// A request is at most 12 KiB: a small receive buffer is enough, and a client
// that sends requests without reading the answers cannot park much here.
constexpr int ReceiveBufferBytes = 32 * 1024;

using ReusePort = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

tcp::acceptor Bound(net::io_context& io, const tcp::endpoint& endpoint, bool shared)
{
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    if (shared)
        acceptor.set_option(ReusePort(true));
    // Accepted connections inherit it, before their window is announced.
    acceptor.set_option(net::socket_base::receive_buffer_size(ReceiveBufferBytes));
    acceptor.bind(endpoint);
    return acceptor;
}

} // namespace

std::vector<tcp::acceptor> BindListeningSockets(const std::vector<net::io_context*>& loops,
                                                const tcp::endpoint& endpoint)
{
    std::vector<tcp::acceptor> acceptors;
    if (loops.size() <= 1) {
        acceptors.push_back(Bound(*loops.front(), endpoint, false));
    } else {
        // Alone first: this fails wherever anyone listens on the port,
        // SO_REUSEPORT or not. Should another process take the port between
        // this check and the shared binds, they fail in turn (it holds it
        // alone) or it fails at its own check (the shared group holds it).
        tcp::endpoint chosen = endpoint;
        {
            tcp::acceptor probe = Bound(*loops.front(), endpoint, false);
            chosen.port(probe.local_endpoint().port());
        }
        for (net::io_context* loop : loops)
            acceptors.push_back(Bound(*loop, chosen, true));
    }
    for (tcp::acceptor& acceptor : acceptors)
        acceptor.listen(net::socket_base::max_listen_connections);
    return acceptors;
}
