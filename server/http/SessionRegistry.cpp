#include "server/http/SessionRegistry.h"

#include <vector>

void SessionRegistry::Add(const std::shared_ptr<Drainable>& session)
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

void SessionRegistry::Remove(const Drainable* session)
{
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

void SessionRegistry::DrainAll()
{
    std::vector<std::shared_ptr<Drainable>> open;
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

bool SessionRegistry::CloseLongestIdle(std::chrono::nanoseconds minIdle)
{
    const std::int64_t idleBefore =
        (std::chrono::steady_clock::now().time_since_epoch() - minIdle).count();
    // Taken out under the lock, looked at outside it: the last reference to
    // a connection that ends meanwhile then runs its destructor (which
    // removes it here) without the lock held.
    std::vector<std::shared_ptr<Drainable>> open;
    {
        const std::lock_guard lock(mutex_);
        open.reserve(sessions_.size());
        for (const auto& [key, weak] : sessions_) {
            if (auto session = weak.lock())
                open.push_back(std::move(session));
        }
    }
    // Over every connection of the thread, but only at the cap, where the
    // alternative is refusing a client while idle ones sit.
    for (;;) {
        Drainable* longest = nullptr;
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
        if (longest->ClaimIdle(since)) {
            longest->CloseIdle();
            return true;
        }
        // It began a request just now: the next one.
    }
}
