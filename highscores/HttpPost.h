#pragma once

#include "highscores/HttpUrl.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The one HTTP request of a submission: a POST of a form body on a new connection,
// HTTP/1.0, exactly seven header lines in a fixed order, no proxy, no cookies,
// no credentials, no redirects. Qt-free; Boost.Beast does the work.

// The User-Agent that every submission carries.
inline constexpr std::string_view SubmitUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.0; pl-PL; rv:1.7.6) Gecko/20050226 Firefox/1.0.1";

// Limits of one post. The defaults are the program's; tests hand in shorter ones.
struct THttpPostOptions {
    // Bounds the whole post: name resolution, connection, writing and reading.
    std::chrono::milliseconds total{30'000};
    // Bounds name resolution and connection together, counted from the start
    // and within `total`.
    std::chrono::milliseconds connect{10'000};
    // How long one address of the host may take to connect before the next
    // one is tried alongside it; a failed attempt starts the next at once.
    std::chrono::milliseconds nextAddress{250};
    // An answer body longer than this many bytes ends the post as a failure.
    std::size_t bodyLimit = 1024 * 1024;
    // Everything of the answer that is not body (status lines and headers,
    // interim answers included; chunk sizes, extensions and trailers) counts
    // against this many bytes; past it the post fails as a bad answer.
    std::size_t framingLimit = 8 * 1024;
    // Name resolution: the numeric addresses of a host (IPv6 without brackets).
    // Empty or throwing means the name does not resolve. Runs on a thread of
    // its own, so a slow one is cut off by `connect`; not called for a host
    // written as a numeric address. Default: ResolveHost (getaddrinfo, HostResolver.h).
    std::function<std::vector<std::string>(const std::string& host)> resolve;
};

// What kind of failure ended a post, for telling the user briefly why.
enum class TPostFailure {
    Address,    // the URL cannot be posted to
    Connection, // the name does not resolve, or no connection could be made
    NoAnswer,   // the connection broke or closed, or a deadline passed, before a whole answer
    BadAnswer,  // not HTTP, or too large (body or framing)
    Status,     // an answer other than 2xx
    Location,   // a 2xx answer that names a new location
};

// Why a post failed: an unusable URL, a name that does not resolve, a refused,
// broken or closed connection, a deadline passed, an answer too large, or an
// answer other than 2xx without Location.
class THttpPostError : public std::runtime_error
{
public:
    THttpPostError(TPostFailure kind, const std::string& what, unsigned status = 0)
        : std::runtime_error(what), FKind(kind), FStatus(status)
    {
    }

    TPostFailure Kind() const { return FKind; }
    // The answer's status for Status and Location, else 0.
    unsigned Status() const { return FStatus; }

private:
    TPostFailure FKind;
    unsigned FStatus;
};

// Posts `body` to `url` as the highscore script expects it and returns the answer's body after it
// has been read in full (interim 1xx answers but 101 skipped; by Content-Length, chunked
// coding or up to the close). The host's addresses are tried in turn, each
// given `nextAddress` before the next joins in. Throws THttpPostError on every
// failure. Blocks the calling thread; runs an io_context of its own.
std::string HttpPost(std::string_view url, std::string_view body,
                     const THttpPostOptions& options = {});
