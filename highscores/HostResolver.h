#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost::asio
{
class io_context;
}

// getaddrinfo's answer for `host`: numeric addresses, IPv4 and IPv6. Throws
// THttpPostError (Connection) when the name does not resolve.
std::vector<std::string> ResolveHost(const std::string& host);

// Name resolution that a post can stop waiting for. getaddrinfo cannot be
// cancelled, so the lookup runs on a detached thread of its own; its outcome
// is handed to the post's io_context unless the post has abandoned it first,
// and a late one is then dropped. The lookup owns what it uses, so it may
// outlive the post.
class TBackgroundResolve
{
public:
    using TLookup = std::function<std::vector<std::string>(const std::string& host)>;
    // Runs on the io_context's thread: the addresses (empty when the name did
    // not resolve) and, when the lookup threw, what it said.
    using TResolved = std::function<void(std::vector<std::string> addresses, std::string failure)>;

    TBackgroundResolve() = default;
    TBackgroundResolve(const TBackgroundResolve&) = delete;
    TBackgroundResolve& operator=(const TBackgroundResolve&) = delete;
    ~TBackgroundResolve() { Abandon(); }

    // Starts the lookup. Throws std::system_error when no thread can be made.
    void Start(boost::asio::io_context& io, TLookup lookup, std::string host, TResolved resolved);

    // From here on no outcome reaches the io_context; waits for a hand-over in progress.
    void Abandon();

private:
    struct THandoff {
        std::mutex mutex;
        bool abandoned = false;
    };
    std::shared_ptr<THandoff> FHandoff = std::make_shared<THandoff>();
};
