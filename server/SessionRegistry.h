#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

class HttpSession;

// The open connections, so that a stopping service can tell each one to drain.
class SessionRegistry
{
public:
    void Add(const std::shared_ptr<HttpSession>& session);
    void Remove(const HttpSession* session);
    // Tells every open connection to finish its request and close; later ones
    // are drained as soon as they are added.
    void DrainAll();

private:
    std::mutex mutex_;
    std::unordered_map<const HttpSession*, std::weak_ptr<HttpSession>> sessions_;
    bool draining_ = false;
};
