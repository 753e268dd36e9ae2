/*
 * Keeps whole boards of past periods and renders their pages one by one on request. Find looks a
 * board up under the index lock, then renders under the entry's own lock; Keep stores a board and
 * drops the longest unused ones while there are too many boards or rows. The board in an entry is
 * const, so its row count can be read without the entry's lock.
 */
#include "server/pages/PastBoards.h"

#include "server/pages/BoardPage.h"
#include "server/pages/BoardSnapshot.h"

PageHandle PastBoards::Find(const Period& period, std::size_t page, PageFormat format,
                            const BoardSnapshot& snapshot)
{
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        // The kind is part of the key because periods share starts: the first of a month begins
        // both a day and a month.
        const auto found = kept_.find(Key{static_cast<int>(period.kind), period.start});
        if (found == kept_.end())
            return nullptr;
        uses_.splice(uses_.begin(), uses_, found->second.use);
        entry = found->second.entry;
    }
    const std::lock_guard lock(entry->mutex);
    if (entry->renderedFor != snapshot.Version()) {
        // The pages of the earlier version go all at once, those nobody asks for again included.
        entry->pages.clear();
        entry->renderedFor = snapshot.Version();
    }
    const Board& board = entry->board;
    const bool exists = page >= 1 && page <= PageCount(board);
    // Pages that don't exist share the slot of page 0 in HTML, a number no real page has. Requests
    // for pages 900 and 901 of a short board thus add one rendering, not two.
    PageHandle& rendered = entry->pages[{exists ? page : 0, exists ? format : PageFormat::Html}];
    if (!rendered) {
        if (!exists)
            rendered = Publish(RenderNoSuchBoardPage(board, snapshot.Now()), HtmlType, 0, 404);
        else if (format == PageFormat::Json)
            rendered =
                Publish(RenderBoardJson(board, page, snapshot.Now()), JsonType, board.lastModified);
        else
            rendered =
                Publish(RenderBoardPage(board, page, snapshot.Now()), HtmlType, board.lastModified);
    }
    return rendered;
}

void PastBoards::Keep(Board board)
{
    const Key key{static_cast<int>(board.period.kind), board.period.start};
    // Read before the board is moved into its entry.
    const std::size_t rows = board.rows.size();
    auto entry = std::make_shared<Entry>(std::move(board));
    const std::lock_guard lock(mutex_);
    if (const auto found = kept_.find(key); found != kept_.end()) {
        rows_ -= found->second.entry->board.rows.size();
        uses_.erase(found->second.use);
        kept_.erase(found);
    }
    uses_.push_front(key);
    kept_.emplace(key, Kept{std::move(entry), uses_.begin()});
    rows_ += rows;
    // The board just kept is at the front and stays, even when it alone exceeds MaxRows.
    while (uses_.size() > 1 && (kept_.size() > MaxBoards || rows_ > MaxRows)) {
        const auto oldest = kept_.find(uses_.back());
        rows_ -= oldest->second.entry->board.rows.size();
        kept_.erase(oldest);
        uses_.pop_back();
    }
}

std::size_t PastBoards::KeptBoards()
{
    const std::lock_guard lock(mutex_);
    return kept_.size();
}
