#pragma once

#include "server/http/Drainable.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

// The open connections of one network thread, so that a stopping service can
// tell each one to drain. Each thread has its own, so that opening and
// closing connections on one thread never waits for another; only DrainAll()
// comes from elsewhere.
class SessionRegistry
{
public:
    SessionRegistry() = default;
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    void Add(const std::shared_ptr<Drainable>& session);
    void Remove(const Drainable* session);
    // Tells every open connection to finish its request and close; later ones
    // are drained as soon as they are added. Any thread may call it.
    void DrainAll();
    // Closes this thread's connection kept alive idle longest, if it has been
    // idle `minIdle` at least; false when there is none.
    bool CloseLongestIdle(std::chrono::nanoseconds minIdle);

private:
    std::mutex mutex_;
    std::unordered_map<const Drainable*, std::weak_ptr<Drainable>> sessions_;
    bool draining_ = false;
};
