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
