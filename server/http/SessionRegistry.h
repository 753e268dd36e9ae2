#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class HttpSession;

// The open connections: how many there are, overall and per client key, so
// that one client cannot take every file descriptor, and which they are, so
// that a stopping service can tell each one to drain.
class SessionRegistry
{
public:
    // maxPerClient 0: no cap per client.
    SessionRegistry(std::size_t maxConnections, std::size_t maxPerClient);

    // Counts a new connection from `clientKey`; false, counting nothing, when
    // either cap is reached. An empty key (a trusted proxy's) has no cap of its own.
    bool Admit(const std::string& clientKey);
    // Gives back what Admit() counted.
    void Release(const std::string& clientKey);
    // Counts an admitted connection under `to` instead of `from` (a proxy's
    // connection that has named its client); false, changing nothing, when
    // `to` is at its cap.
    bool Rekey(const std::string& from, const std::string& to);

    // When Admit() refused `clientKey` at the overall cap: closes the
    // connection kept alive idle longest, if it has been idle `minIdle` at
    // least, and counts the new one in its place (so the count is over the
    // cap until that one is gone, a moment later). False, closing and
    // counting nothing, when there is none or the client is at its own cap.
    bool AdmitClosingIdle(const std::string& clientKey, std::chrono::nanoseconds minIdle);

    void Add(const std::shared_ptr<HttpSession>& session);
    void Remove(const HttpSession* session);
    // Tells every open connection to finish its request and close; later ones
    // are drained as soon as they are added.
    void DrainAll();

private:
    const std::size_t maxConnections_;
    const std::size_t maxPerClient_;
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> perClient_;
    std::unordered_map<const HttpSession*, std::weak_ptr<HttpSession>> sessions_;
    bool draining_ = false;
};
