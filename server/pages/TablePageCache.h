#pragma once

#include "server/store/ScoreStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The rendered table page, kept until the scores change: most requests are
// answered from memory. A commit of this process marks it out of date at once;
// commits of other processes on the same database show in the store's change
// mark, asked at most once per the store's check interval. When the database
// cannot be read, the last good page is served.
class TablePageCache
{
public:
    static constexpr int Rows = 100;

    // Renders the first page; throws when the database cannot be read.
    explicit TablePageCache(std::unique_ptr<ScoreStore> store);
    TablePageCache(const TablePageCache&) = delete;
    TablePageCache& operator=(const TablePageCache&) = delete;

    // The current page, or the last good one while the database is away.
    std::shared_ptr<const std::string> Page();

    // Marks the page out of date; any thread may call it.
    void ScoresChanged() { generation_.fetch_add(1, std::memory_order_release); }

    // Where the scores are, for the log.
    std::string StoreDescription() const { return store_->Description(); }

private:
    using Clock = std::chrono::steady_clock;

    void Render(std::uint64_t generation, std::string mark);
    void NoteTrouble(const std::exception& error);

    std::atomic<std::uint64_t> generation_{1};
    std::mutex mutex_; // guards everything below
    std::unique_ptr<ScoreStore> store_;
    std::uint64_t renderedGeneration_ = 0;
    std::string renderedMark_;
    Clock::time_point nextCheck_{};
    bool troubled_ = false; // told the log the page cannot be refreshed
    std::shared_ptr<const std::string> page_;
};
