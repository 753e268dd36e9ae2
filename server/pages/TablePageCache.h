#pragma once

#include "server/store/ScoreStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The rendered table page, as the thread that owns the database last
// published it. Network threads only load it: however slow the database, a
// page request is answered from memory. While the database cannot be read,
// the last good page stays.
class TablePageCache
{
public:
    static constexpr int Rows = 100;

    // `wanted` runs on every request for the page (it must be cheap): the
    // owner of the database then looks for other processes' commits.
    explicit TablePageCache(std::function<void()> wanted);
    TablePageCache(const TablePageCache&) = delete;
    TablePageCache& operator=(const TablePageCache&) = delete;

    // The current page; never waits for the database. Each thread keeps its
    // own reference to the page and loads the shared one only when a newer
    // one has been published, so that readers on many cores share no cache
    // line that any of them writes. What it returns stays valid until this
    // thread asks again.
    const std::shared_ptr<const std::string>& Page() const;

    // Renders `rows` and makes them the page; called by the database's owner.
    void Publish(const std::vector<RankedScore>& rows);

private:
    const std::function<void()> wanted_;
    std::atomic<std::shared_ptr<const std::string>> page_;
    // Of the page in page_; unique across every cache of the process, so a
    // thread's copy is never taken for another cache's page.
    std::atomic<std::uint64_t> version_;
};
