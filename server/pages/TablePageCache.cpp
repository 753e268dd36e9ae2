/*
 * Swaps whole rendered pages through an atomic shared_ptr, so a reader keeps the page it loaded
 * while Publish puts a new one in place.
 */
#include "server/pages/TablePageCache.h"

#include "server/pages/Pages.h"

// Starts with the page for no rows, so Page() has something to return before the first Publish.
TablePageCache::TablePageCache(std::function<void()> wanted)
    : wanted_(std::move(wanted)), page_(std::make_shared<const std::string>(RenderTablePage({})))
{
}

std::shared_ptr<const std::string> TablePageCache::Page() const
{
    wanted_();
    return page_.load(std::memory_order_acquire);
}

void TablePageCache::Publish(const std::vector<RankedScore>& rows)
{
    page_.store(std::make_shared<const std::string>(RenderTablePage(rows)),
                std::memory_order_release);
}
