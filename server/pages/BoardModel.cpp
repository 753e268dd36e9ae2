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
    for (std::size_t i = 0; i < BoardSlots; ++i) {
        kept_[i].period = periods[i];
        kept_[i].best.clear();
        kept_[i].left = {};
        kept_[i].came = {};
        kept_[i].changed = true;
        boards_[i].reset(); // the next ones are sorted whole
    }
    Kept& all = kept_[static_cast<std::size_t>(BoardSlot::All)];
    all.best.reserve(bests.size());
    for (RankedScore& best : bests) {
        lastId_ = std::max(lastId_, best.scoreId);
        std::string nick = best.nick;
        all.best.emplace(std::move(nick), std::move(best));
    }
    // The window may hold scores stored after the bests were read.
    recording_ = false;
    Apply(window);
    recording_ = true;
}

void BoardModel::Take(Kept& kept, const RankedScore& score)
{
    const auto [found, inserted] = kept.best.try_emplace(score.nick, score);
    if (inserted) {
        kept.changed = true;
        if (recording_)
            kept.came.push_back(score);
    } else if (RanksAbove(score, found->second)) {
        // A nick's best moves only on a strictly faster score, or on the
        // same score found earlier (ids of scores taken again).
        if (recording_) {
            kept.left.push_back(found->second);
            kept.came.push_back(score);
        }
        found->second = score;
        kept.changed = true;
    }
}

void BoardModel::Apply(std::span<const StoredScore> scores)
{
    for (const StoredScore& score : scores) {
        lastId_ = std::max(lastId_, score.id);
        const RankedScore ranked{score.nick, score.speed, score.postedAt, score.id};
        for (Kept& kept : kept_) {
            if (Holds(kept.period, score.postedAt))
                Take(kept, ranked);
        }
    }
}

std::shared_ptr<const Board> BoardModel::Next(Kept& kept, const Board* last)
{
    auto board = std::make_shared<Board>();
    board->period = kept.period;
    if (last == nullptr) {
        std::vector<RankedScore> rows;
        rows.reserve(kept.best.size());
        for (const auto& entry : kept.best)
            rows.push_back(entry.second);
        std::sort(rows.begin(), rows.end(), RanksAbove);
        board->rows = BoardRows(std::move(rows));
    } else {
        // A row that came and left again within the batch is in both lists:
        // only a nick's present best comes.
        std::erase_if(kept.came, [&](const RankedScore& row) {
            return kept.best.at(row.nick).scoreId != row.scoreId;
        });
        std::sort(kept.came.begin(), kept.came.end(), RanksAbove);
        std::sort(kept.left.begin(), kept.left.end(), RanksAbove);
        board->rows = last->rows.Merged(kept.left, kept.came);
    }
    board->lastModified = board->rows.Newest();
    // Given back, not only emptied: after a reload they held the whole window.
    kept.left = {};
    kept.came = {};
    kept.changed = false;
    return board;
}

const BoardSet& BoardModel::Boards()
{
    for (std::size_t i = 0; i < BoardSlots; ++i) {
        Kept& kept = kept_[i];
        if (!kept.changed && boards_[i])
            continue;
        boards_[i] = Next(kept, boards_[i].get());
    }
    return boards_;
}
