#pragma once

#include "server/http/Http.h"

#include <cstddef>
#include <optional>
#include <string_view>

// The PROXY protocol header (versions 1 and 2) that a proxy in front of the
// service sends first on a connection, to tell who the client it relays is.
// It is taken only from a peer trusted to say so (--proxy-from); from any
// other peer it is refused, as is a malformed one.

// The longest header taken: a version 1 line is at most 107 bytes; a
// version 2 header's extensions (TLVs) are capped here too.
constexpr std::size_t MaxProxyHeaderBytes = 16 + 1024;

struct ProxyParse {
    enum class Kind {
        NotProxy, // the bytes begin with something else (a plain request)
        NeedMore, // a beginning of a header, not all of it yet
        Malformed,
        Parsed,
    };
    Kind kind = Kind::NotProxy;
    std::size_t length = 0; // of the header, when parsed
    // The client's address, when the header names one (not for LOCAL or
    // UNKNOWN, a health check of the proxy's own: the peer is the client).
    std::optional<net::ip::address> source;
    std::string_view reason; // why it is malformed
};

// Reads a header from the first bytes a connection sent.
ProxyParse ParseProxyHeader(std::string_view bytes);

// Whether the bytes begin with what only a header of either version begins
// with ("PROXY " or version 2's signature).
bool BeginsWithProxyHeader(std::string_view bytes);
