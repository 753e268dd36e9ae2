#pragma once

#include "server/http/Http.h"

#include <vector>

// Listening sockets for `endpoint`, one on each of `loops`, so that every
// network thread accepts on a socket of its own and the kernel spreads the
// connections (SO_REUSEPORT). The port is first bound alone, without the
// option, so that a port another process holds, with the option or without,
// is refused as before, never silently shared. Port 0 picks one free port for
// all of them. With one loop, one plain socket. Throws
// boost::system::system_error when it cannot bind.
std::vector<tcp::acceptor> BindListeningSockets(const std::vector<net::io_context*>& loops,
                                                const tcp::endpoint& endpoint);
