#pragma once

#include "server/pages/BoardModel.h"
#include "server/pages/BoardQuery.h"
#include "server/pages/NickPage.h"
#include "server/pages/PublishedPage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// The boards as the thread that owns the database last published them, with
// every page of them in each format. Each board is made whole, and each page
// rendered and compressed, once, on its first request: the thread publishes
// after every commit, and does nothing for a board that nobody reads.
// Immutable once published; network threads share it and never wait for the
// database.
class BoardSnapshot
{
public:
    // Snapshot number `version` (from 0, the empty boards before the
    // database was first read) of `boards` as of `now`; each board is made
    // whole from its source when it is first needed.
    BoardSnapshot(std::uint64_t version, std::int64_t now, BoardSources boards);
    BoardSnapshot(const BoardSnapshot&) = delete;
    BoardSnapshot& operator=(const BoardSnapshot&) = delete;

    // The time it was published for: which periods are the current ones.
    std::int64_t Now() const { return now_; }
    // Tells one board's snapshots apart: a later one has a larger number.
    std::uint64_t Version() const { return version_; }

    // The table page (the first page of the all-time board).
    const PublishedPage& TablePage() const
    {
        return *Page(Kept(BoardSlot::All), 1, PageFormat::Html);
    }

    // The kept board of `kind` that holds `date` (the current one without a
    // date); nullptr when that board is not kept.
    const Board* Find(PeriodKind kind, std::optional<std::int64_t> date) const;

    // Page `page` of a kept board in `format`; the 404 page past its last page.
    PageHandle Page(const Board& board, std::size_t page, PageFormat format) const;

    // The Atom feed of new bests.
    PageHandle Feed() const;

    CurrentBoards Current() const;
    const Board& Kept(BoardSlot slot) const { return Whole(static_cast<std::size_t>(slot)); }

private:
    struct Slot {
        std::once_flag rendered;
        PageHandle page;
    };
    // One kept board: where it is (known from the start, so a board is found
    // by its address without waiting), what it is made from, and its pages.
    struct KeptBoard {
        BoardSource source;
        const Board* board = nullptr; // where it is, whole or not yet
        std::once_flag whole;
        std::unique_ptr<Slot[]> pages; // per page, HTML then JSON
        std::size_t pageCount = 0;
        Slot missing; // past the last page
    };
    // Kept board `index`, made whole (with room for its pages) on first use.
    const Board& Whole(std::size_t index) const;

    const std::int64_t now_;
    const std::uint64_t version_;
    // Made whole and rendered once each, on first use: the snapshot's cache,
    // not its state.
    mutable std::array<KeptBoard, BoardSlots> kept_;
    mutable Slot feed_;
};
