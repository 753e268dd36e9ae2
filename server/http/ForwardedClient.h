#pragma once

#include "server/http/AddressRange.h"
#include "server/http/Http.h"

#include <optional>
#include <string_view>
#include <vector>

// Who the real client of a request is when a trusted proxy relayed it with
// X-Forwarded-For or Forwarded (RFC 7239). Each proxy on the way appends the
// address it had the request from, so only the right-hand end of the list
// can be believed: it is read from the right, past every address that is a
// trusted proxy itself, and the first other address is the client. What a
// client wrote itself, further left, is never reached unless every proxy
// after it is trusted. An entry that is not an address (obfuscated,
// "unknown", garbage) ends the walk: the last address before it stands.

// The addresses of one header's value (several lines joined by commas), in
// order; an entry that is not an address is an empty optional.
std::vector<std::optional<net::ip::address>> ForwardedForHops(std::string_view value);
std::vector<std::optional<net::ip::address>> XForwardedForHops(std::string_view value);

// The client, walking `hops` from the right, starting at `peer`.
net::ip::address ClientFromHops(const std::vector<std::optional<net::ip::address>>& hops,
                                const net::ip::address& peer,
                                const std::vector<AddressRange>& trusted);

// The client of `request` from `peer`, which is trusted: from Forwarded when
// the request has it, else from X-Forwarded-For, else the peer.
net::ip::address ForwardedClientOf(const Request& request, const net::ip::address& peer,
                                   const std::vector<AddressRange>& trusted);
