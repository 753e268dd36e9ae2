#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The parts of an absolute "http" URL that a post needs. Qt-free.
struct THttpUrl {
    std::string host;   // as written in the URL, brackets of an IPv6 literal kept
    std::uint16_t port; // 80 when the URL names none
    std::string target; // the path ("/" when empty) and the query, if any
};

// Parses an absolute "http" URL (scheme case-insensitive). Nothing for another
// scheme, a missing host, a bad port or user information ("user@host").
std::optional<THttpUrl> ParseHttpUrl(std::string_view url);

// The Host header's value: the host as written, with ":port" only for a port other than 80.
std::string HostHeader(const THttpUrl& url);

// The host to resolve or connect to: an IPv6 literal without its brackets.
std::string BareHost(const std::string& host);
