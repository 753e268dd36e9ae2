#include "server/pages/TablePageCache.h"

#include "server/pages/Pages.h"

namespace
{

std::uint64_t NewVersion()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

TablePageCache::TablePageCache(std::function<void()> wanted)
    : wanted_(std::move(wanted)), page_(std::make_shared<const std::string>(RenderTablePage({}))),
      version_(NewVersion())
{
}

const std::shared_ptr<const std::string>& TablePageCache::Page() const
{
    wanted_();
    thread_local std::uint64_t cachedVersion = 0;
    thread_local std::shared_ptr<const std::string> cached;
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    if (version != cachedVersion) {
        // The page is stored before its version: this one is at least as new.
        cached = page_.load(std::memory_order_acquire);
        cachedVersion = version;
    }
    return cached;
}

void TablePageCache::Publish(const std::vector<RankedScore>& rows)
{
    page_.store(std::make_shared<const std::string>(RenderTablePage(rows)),
                std::memory_order_release);
    version_.store(NewVersion(), std::memory_order_release);
}
