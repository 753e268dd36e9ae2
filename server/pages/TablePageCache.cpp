#include "server/pages/TablePageCache.h"

#include "server/pages/Pages.h"

#include <cstdio>

TablePageCache::TablePageCache(std::unique_ptr<ScoreStore> store) : store_(std::move(store))
{
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    Render(generation, store_->ChangeMark());
}

void TablePageCache::Render(std::uint64_t generation, std::string mark)
{
    page_ = std::make_shared<const std::string>(RenderTablePage(store_->Top(Rows)));
    renderedGeneration_ = generation;
    renderedMark_ = std::move(mark);
}

void TablePageCache::NoteTrouble(const std::exception& error)
{
    if (!troubled_)
        std::fprintf(stderr, "the table page cannot be refreshed (%s); serving the last good one\n",
                     error.what());
    troubled_ = true;
}

std::shared_ptr<const std::string> TablePageCache::Page()
{
    const std::lock_guard lock(mutex_);
    // Read the generation and the mark before the scores: a commit that lands
    // while we render changes them again and the next request renders anew.
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    const bool ownCommit = generation != renderedGeneration_;
    const Clock::time_point now = Clock::now();
    if (!ownCommit && now < nextCheck_)
        return page_;
    nextCheck_ = now + store_->ChangeCheckInterval();
    try {
        std::string mark = store_->ChangeMark();
        if (ownCommit || mark != renderedMark_)
            Render(generation, std::move(mark));
        if (troubled_)
            std::fputs("the table page is fresh again\n", stderr);
        troubled_ = false;
    } catch (const std::exception& error) {
        NoteTrouble(error);
    }
    return page_;
}
