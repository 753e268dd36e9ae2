/*
 * Answers requests for boards and pages from one published set, with the costly work behind
 * std::call_once flags. A page request passes two of them: Whole has the board merged and
 * allocates its page slots, then Page renders into one slot. Find, Kept and Current hand out
 * references to kept boards, and Page recognises a board by that address, so it needs the same
 * object back, not a copy.
 */
#include "server/pages/BoardSnapshot.h"

#include "server/pages/BoardPage.h"
#include "server/pages/Feed.h"

#include <algorithm>
#include <atomic>

BoardSnapshot::BoardSnapshot(std::uint64_t version, std::int64_t now, BoardSources boards)
    : now_(now), version_(version)
{
    for (std::size_t i = 0; i < BoardSlots; ++i) {
        KeptBoard& kept = kept_[i];
        kept.source = std::move(boards[i]);
        // Read from kept.source, since boards[i] has been moved from. This is the address ::Whole
        // returns later, so it is right even before the merge.
        kept.board = kept.source.changes ? &kept.source.cell->board : kept.source.base.get();
    }
}

const Board& BoardSnapshot::Whole(std::size_t index) const
{
    KeptBoard& kept = kept_[index];
    std::call_once(kept.whole, [&] {
        ::Whole(kept.source);
        kept.pageCount = PageCount(*kept.board);
        kept.pages = std::make_unique<Slot[]>(kept.pageCount * 2);
    });
    return *kept.board;
}

const Board* BoardSnapshot::Find(PeriodKind kind, std::optional<std::int64_t> date) const
{
    const auto slot = [&](BoardSlot current, BoardSlot previous) -> const Board* {
        const Board& now = Kept(current);
        if (!date || Holds(now.period, *date))
            return &now;
        // Reached only for a date outside the current period, so other requests do not cause the
        // previous board to be merged.
        const Board& before = Kept(previous);
        return Holds(before.period, *date) ? &before : nullptr;
    };
    switch (kind) {
    case PeriodKind::Day:
        return slot(BoardSlot::Day, BoardSlot::PreviousDay);
    case PeriodKind::Week:
        return slot(BoardSlot::Week, BoardSlot::PreviousWeek);
    case PeriodKind::Month:
        return slot(BoardSlot::Month, BoardSlot::PreviousMonth);
    case PeriodKind::All:
        break;
    }
    return &Kept(BoardSlot::All);
}

PageHandle BoardSnapshot::Page(const Board& board, std::size_t page, PageFormat format) const
{
    std::size_t index = 0;
    while (index < BoardSlots && kept_[index].board != &board)
        ++index;
    // Must come before pageCount and pages are read: both are set inside its call_once.
    Whole(index);
    KeptBoard& kept = kept_[index];
    Slot* slot = &kept.missing;
    // HTML and JSON slots alternate: page 3 as JSON is slot (3 - 1) * 2 + 1 = 5. Page 0 and pages
    // past the last share the missing slot, an HTML 404 whichever format was asked for.
    if (page >= 1 && page <= kept.pageCount)
        slot = &kept.pages[(page - 1) * 2 + (format == PageFormat::Json ? 1 : 0)];
    std::call_once(slot->rendered, [&] {
        if (slot == &kept.missing) {
            slot->page = Publish(RenderNoSuchBoardPage(board, now_), HtmlType, 0, 404);
        } else if (format == PageFormat::Json) {
            slot->page = Publish(RenderBoardJson(board, page, now_), JsonType, board.lastModified);
        } else {
            slot->page = Publish(RenderBoardPage(board, page, now_), HtmlType, board.lastModified);
        }
    });
    return slot->page;
}

PageHandle BoardSnapshot::Feed() const
{
    std::call_once(feed_.rendered, [&] {
        const Board& all = Kept(BoardSlot::All);
        const Board& day = Kept(BoardSlot::Day);
        const Board& previousDay = Kept(BoardSlot::PreviousDay);
        feed_.page =
            Publish(RenderFeed(all, day, previousDay, now_), AtomType,
                    std::max({all.lastModified, day.lastModified, previousDay.lastModified}));
    });
    return feed_.page;
}

CurrentBoards BoardSnapshot::Current() const
{
    return CurrentBoards{Kept(BoardSlot::All), Kept(BoardSlot::Month), Kept(BoardSlot::Week),
                         Kept(BoardSlot::Day)};
}
