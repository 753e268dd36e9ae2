#include "highscores/HostResolver.h"

#include "highscores/HttpPost.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

std::vector<std::string> ResolveHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        throw THttpPostError(TPostFailure::Connection, gai_strerror(rc));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (raw && inet_ntop(entry->ai_family, raw, text, sizeof text))
            addresses.emplace_back(text);
    }
    return addresses;
}

void TBackgroundResolve::Start(boost::asio::io_context& io, TLookup lookup, std::string host,
                               TResolved resolved)
{
    // The io_context is only touched while the hand-over is not abandoned,
    // and the post abandons it before the io_context goes.
    std::thread([handoff = FHandoff, &io, lookup = std::move(lookup), host = std::move(host),
                 resolved = std::move(resolved)]() mutable {
        std::vector<std::string> addresses;
        std::string failure;
        try {
            addresses = lookup(host);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "name resolution failed";
        }
        const std::lock_guard lock(handoff->mutex);
        if (handoff->abandoned)
            return;
        boost::asio::post(io, [resolved = std::move(resolved), addresses = std::move(addresses),
                               failure = std::move(failure)]() mutable {
            resolved(std::move(addresses), std::move(failure));
        });
    }).detach();
}

void TBackgroundResolve::Abandon()
{
    const std::lock_guard lock(FHandoff->mutex);
    FHandoff->abandoned = true;
}
