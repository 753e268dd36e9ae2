#include "server/http/SessionRegistry.h"

#include "server/http/HttpSession.h"

#include <vector>

SessionRegistry::SessionRegistry(std::size_t maxConnections, std::size_t maxPerClient)
    : maxConnections_(maxConnections), maxPerClient_(maxPerClient)
{
}

bool SessionRegistry::Admit(const std::string& clientKey)
{
    const std::lock_guard lock(mutex_);
    if (open_ >= maxConnections_)
        return false;
    if (maxPerClient_ != 0 && !clientKey.empty()) {
        std::size_t& count = perClient_[clientKey];
        if (count >= maxPerClient_)
            return false;
        ++count;
    }
    ++open_;
    return true;
}

bool SessionRegistry::AdmitClosingIdle(const std::string& clientKey,
                                       std::chrono::nanoseconds minIdle)
{
    const std::int64_t idleBefore =
        (std::chrono::steady_clock::now().time_since_epoch() - minIdle).count();
    // Held until the lock is given back: the last reference to a connection
    // that ends meanwhile must not run its destructor (which removes it
    // here) under the lock.
    std::vector<std::shared_ptr<HttpSession>> open;
    const std::lock_guard lock(mutex_);
    if (open_ < maxConnections_)
        return false; // it was the client's own cap
    if (maxPerClient_ != 0 && !clientKey.empty()) {
        const auto entry = perClient_.find(clientKey);
        if (entry != perClient_.end() && entry->second >= maxPerClient_)
            return false;
    }
    // The scan is over every connection, but only at the cap, where the
    // alternative is refusing a client while idle ones sit.
    open.reserve(sessions_.size());
    for (const auto& [key, weak] : sessions_) {
        if (auto session = weak.lock())
            open.push_back(std::move(session));
    }
    for (;;) {
        HttpSession* longest = nullptr;
        std::int64_t since = 0;
        for (const auto& session : open) {
            const std::int64_t idle = session->IdleSince();
            if (idle > 0 && idle <= idleBefore && (longest == nullptr || idle < since)) {
                longest = session.get();
                since = idle;
            }
        }
        if (longest == nullptr)
            return false;
        if (!longest->ClaimIdle(since))
            continue; // it began a request just now: the next one
        longest->CloseIdle();
        break;
    }
    if (maxPerClient_ != 0 && !clientKey.empty())
        ++perClient_[clientKey];
    ++open_;
    return true;
}

void SessionRegistry::Release(const std::string& clientKey)
{
    const std::lock_guard lock(mutex_);
    --open_;
    if (maxPerClient_ == 0 || clientKey.empty())
        return;
    const auto entry = perClient_.find(clientKey);
    if (entry != perClient_.end() && --entry->second == 0)
        perClient_.erase(entry);
}

bool SessionRegistry::Rekey(const std::string& from, const std::string& to)
{
    const std::lock_guard lock(mutex_);
    if (maxPerClient_ == 0 || from == to)
        return true;
    if (!to.empty()) {
        std::size_t& count = perClient_[to];
        if (count >= maxPerClient_)
            return false;
        ++count;
    }
    if (!from.empty()) {
        const auto entry = perClient_.find(from);
        if (entry != perClient_.end() && --entry->second == 0)
            perClient_.erase(entry);
    }
    return true;
}

void SessionRegistry::Add(const std::shared_ptr<HttpSession>& session)
{
    bool drainNow = false;
    {
        const std::lock_guard lock(mutex_);
        sessions_.emplace(session.get(), session);
        drainNow = draining_;
    }
    if (drainNow)
        session->Drain();
}

void SessionRegistry::Remove(const HttpSession* session)
{
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

void SessionRegistry::DrainAll()
{
    std::vector<std::shared_ptr<HttpSession>> open;
    {
        const std::lock_guard lock(mutex_);
        draining_ = true;
        for (const auto& [key, weak] : sessions_) {
            if (auto session = weak.lock())
                open.push_back(std::move(session));
        }
    }
    for (const auto& session : open)
        session->Drain();
}
