#include "server/pages/BoardModel.h"

#include <algorithm>

std::int64_t BoardModel::WindowStart(std::int64_t now)
{
    return PreviousPeriod(PeriodHolding(PeriodKind::Month, now)).start;
}

void BoardModel::Reset(std::int64_t now, std::vector<RankedScore> bests,
                       std::span<const StoredScore> window)
{
    now_ = now;
    lastId_ = 0;
    const std::array<Period, BoardSlots> periods = {
        PeriodHolding(PeriodKind::All, now),
        PeriodHolding(PeriodKind::Day, now),
        PeriodHolding(PeriodKind::Week, now),
        PeriodHolding(PeriodKind::Month, now),
        PreviousPeriod(PeriodHolding(PeriodKind::Day, now)),
        PreviousPeriod(PeriodHolding(PeriodKind::Week, now)),
        PreviousPeriod(PeriodHolding(PeriodKind::Month, now)),
    };
    bests_.clear();
    for (std::size_t i = 0; i < BoardSlots; ++i) {
        kept_[i].period = periods[i];
        kept_[i].nicks = 0;
        kept_[i].left = {};
        kept_[i].came = {};
        kept_[i].changed = true;
        boards_[i].reset(); // the next ones are sorted whole
    }
    constexpr auto all = static_cast<std::size_t>(BoardSlot::All);
    bests_.reserve(bests.size());
    for (RankedScore& best : bests) {
        lastId_ = std::max(lastId_, best.scoreId);
        bests_[std::move(best.nick)][all] = Best{true, best.speed, best.postedAt, best.scoreId};
    }
    kept_[all].nicks = bests_.size();
    // The window may hold scores stored after the bests were read.
    recording_ = false;
    Apply(window);
    recording_ = true;
}

void BoardModel::Take(std::size_t slot, const std::string& nick, Best& best,
                      const RankedScore& score)
{
    Kept& kept = kept_[slot];
    if (!best.held) {
        ++kept.nicks;
        if (recording_)
            kept.came.push_back(score);
    } else if (RanksAboveKey(score.speed, score.scoreId, best.speed, best.scoreId)) {
        // A nick's best moves only on a strictly faster score, or on the
        // same score found earlier (ids of scores taken again).
        if (recording_) {
            kept.left.push_back(RankedScore{nick, best.speed, best.postedAt, best.scoreId});
            kept.came.push_back(score);
        }
    } else {
        return;
    }
    best = Best{true, score.speed, score.postedAt, score.scoreId};
    kept.changed = true;
}

void BoardModel::Apply(std::span<const StoredScore> scores)
{
    for (const StoredScore& score : scores) {
        lastId_ = std::max(lastId_, score.id);
        const RankedScore ranked{score.nick, score.speed, score.postedAt, score.id};
        std::array<Best, BoardSlots>* nickBests = nullptr;
        for (std::size_t i = 0; i < BoardSlots; ++i) {
            if (!Holds(kept_[i].period, score.postedAt))
                continue;
            if (nickBests == nullptr)
                nickBests = &bests_[score.nick];
            Take(i, score.nick, (*nickBests)[i], ranked);
        }
    }
}

namespace
{

// Changed rows, or publishings, after which the thread that owns the
// database makes a board whole itself when no reader has: a reader then
// merges at most this much into it.
constexpr std::size_t MaxDeltaRows = 8192;
constexpr std::size_t MaxDeltas = 256;

} // namespace

std::shared_ptr<const Board> BoardModel::Sorted(std::size_t slot)
{
    Kept& kept = kept_[slot];
    auto board = std::make_shared<Board>();
    board->period = kept.period;
    std::vector<RankedScore> rows;
    rows.reserve(kept.nicks);
    for (const auto& [nick, bests] : bests_) {
        const Best& best = bests[slot];
        if (best.held)
            rows.push_back(RankedScore{nick, best.speed, best.postedAt, best.scoreId});
    }
    std::sort(rows.begin(), rows.end(), RanksAbove);
    board->rows = BoardRows(std::move(rows));
    board->lastModified = board->rows.Newest();
    // Given back, not only emptied: after a reload they held the whole window.
    kept.left = {};
    kept.came = {};
    kept.changed = false;
    return board;
}

std::shared_ptr<BoardDelta> BoardModel::TakeDelta(std::size_t slot)
{
    Kept& kept = kept_[slot];
    auto delta = std::make_shared<BoardDelta>();
    // A row that came and left again within the batch is in both lists:
    // only a nick's present best comes.
    std::erase_if(kept.came, [&](const RankedScore& row) {
        return bests_.at(row.nick)[slot].scoreId != row.scoreId;
    });
    std::sort(kept.came.begin(), kept.came.end(), RanksAbove);
    std::sort(kept.left.begin(), kept.left.end(), RanksAbove);
    delta->came = std::move(kept.came);
    delta->left = std::move(kept.left);
    kept.left = {};
    kept.came = {};
    kept.changed = false;
    return delta;
}

void BoardModel::Rebase(std::size_t slot)
{
    const std::shared_ptr<BoardCell> cell = std::move(cells_[slot]);
    boards_[slot] = std::shared_ptr<const Board>(cell, &cell->board);
    changes_[slot].reset();
    cells_[slot].reset();
}

BoardSources BoardModel::Sources()
{
    BoardSources sources;
    for (std::size_t i = 0; i < BoardSlots; ++i) {
        Kept& kept = kept_[i];
        if (!boards_[i]) {
            boards_[i] = Sorted(i);
            changes_[i].reset();
            cells_[i].reset();
        } else {
            // A board a reader has made whole since: the base from now on.
            if (cells_[i] && cells_[i]->whole.load(std::memory_order_acquire))
                Rebase(i);
            if (kept.changed) {
                std::shared_ptr<BoardDelta> delta = TakeDelta(i);
                delta->before = changes_[i];
                delta->rows =
                    delta->left.size() + delta->came.size() + (changes_[i] ? changes_[i]->rows : 0);
                delta->count = 1 + (changes_[i] ? changes_[i]->count : 0);
                changes_[i] = std::move(delta);
                cells_[i] = std::make_shared<BoardCell>();
                if (changes_[i]->rows > MaxDeltaRows || changes_[i]->count > MaxDeltas) {
                    Whole(BoardSource{boards_[i], changes_[i], cells_[i]});
                    Rebase(i);
                }
            }
        }
        sources[i] = BoardSource{boards_[i], changes_[i], cells_[i]};
    }
    return sources;
}

const BoardSet& BoardModel::Boards()
{
    const BoardSources sources = Sources();
    for (std::size_t i = 0; i < BoardSlots; ++i) {
        if (changes_[i]) {
            Whole(sources[i]);
            Rebase(i);
        }
    }
    return boards_;
}
