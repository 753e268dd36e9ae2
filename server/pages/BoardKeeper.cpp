/*
 * Carries scores from the store into the board model, then hands the model's boards on for
 * publishing. A reload replaces all the model holds; an update adds only the scores after the
 * largest id taken. An update that finds the day over becomes a reload, and one that finds no new
 * score publishes nothing.
 */
#include "server/pages/BoardKeeper.h"

#include "server/pages/PublishedBoard.h"

#include <algorithm>
#include <limits>

BoardKeeper::BoardKeeper(PublishedBoard& board, Clock clock)
    : board_(board), clock_(std::move(clock))
{
}

void BoardKeeper::Reload(ScoreStore& store)
{
    // Read once, so that the window's start and the model's periods come from the same moment.
    const std::int64_t now = clock_();
    // The bests before the window: a score stored in between is in the
    // window, which counts towards all time as well.
    std::vector<RankedScore> bests = store.Top(0);
    const std::vector<StoredScore> window =
        store.ScoresBetween(BoardModel::WindowStart(now), std::numeric_limits<std::int64_t>::max());
    model_.Reset(now, std::move(bests), window);
    board_.Nicks().Stored(window);
    PublishBoards();
}

void BoardKeeper::Update(ScoreStore& store)
{
    if (clock_() >= model_.NextRollover()) {
        Reload(store);
        return;
    }
    const std::vector<StoredScore> scores = store.ScoresAfter(model_.LastId());
    if (scores.empty())
        return;
    model_.Apply(scores);
    board_.Nicks().Stored(scores);
    PublishBoards();
}

// Zero, not negative, once the rollover is overdue.
std::int64_t BoardKeeper::SecondsToRollover() const
{
    return std::max<std::int64_t>(0, model_.NextRollover() - clock_());
}

void BoardKeeper::PublishBoards()
{
    board_.Publish(model_.Now(), model_.Sources());
}
