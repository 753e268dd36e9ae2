#include "server/TablePageCache.h"

#include "server/Pages.h"

TablePageCache::TablePageCache(const std::string& databasePath) : store_(databasePath) {}

std::shared_ptr<const std::string> TablePageCache::Page()
{
    const std::lock_guard lock(mutex_);
    // Read the generation before the scores: a commit that lands while we
    // render bumps it again and the next request renders anew.
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (generation != renderedGeneration_ || !page_) {
        page_ = std::make_shared<const std::string>(RenderTablePage(store_.Top(Rows)));
        renderedGeneration_ = generation;
    }
    return page_;
}
