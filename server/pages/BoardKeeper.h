#pragma once

#include "server/pages/BoardModel.h"
#include "server/store/ScoreStore.h"

#include <cstdint>
#include <functional>
#include <string>

class PublishedBoard;

// Keeps the published boards up to date with the store, on the thread that
// owns the database: reads them whole at start and when a day ends, and
// after that only the scores stored since (by this process or another).
// The time is handed in, so tests can cross midnight.
class BoardKeeper
{
public:
    using Clock = std::function<std::int64_t()>; // seconds since the epoch

    BoardKeeper(PublishedBoard& board, Clock clock);

    // Reads every board afresh and publishes them; throws when the store cannot be read.
    void Reload(ScoreStore& store);

    // Reads the scores stored since the last look and publishes the boards
    // when they changed; at the end of a day, reloads. Throws when the store
    // cannot be read.
    void Update(ScoreStore& store);

    // Seconds until the boards must be published anew without a commit.
    std::int64_t SecondsToRollover() const;

private:
    void PublishBoards();

    PublishedBoard& board_;
    const Clock clock_;
    BoardModel model_;
};
