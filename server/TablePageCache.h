#pragma once

#include "server/ScoreStore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The rendered table page, kept until a commit changes the scores: most
// requests are answered from memory, and the database is read at most once
// per batch of new scores.
class TablePageCache
{
public:
    static constexpr int Rows = 100;

    explicit TablePageCache(const std::string& databasePath);
    TablePageCache(const TablePageCache&) = delete;
    TablePageCache& operator=(const TablePageCache&) = delete;

    // The current page; throws when the database cannot be read.
    std::shared_ptr<const std::string> Page();

    // Marks the page out of date; any thread may call it.
    void ScoresChanged() { generation_.fetch_add(1, std::memory_order_release); }

private:
    std::atomic<std::uint64_t> generation_{1};
    std::mutex mutex_; // guards everything below
    ScoreStore store_;
    std::uint64_t renderedGeneration_ = 0;
    std::shared_ptr<const std::string> page_;
};
