/*
 * Swaps whole board snapshots between one publisher at a time and its readers, and passes nick and
 * past-board reads from the store to their own keepers. Publishing builds the next snapshot, swaps
 * the pointer under the mutex, then raises the version. Readers run wanted_ first, then take the
 * pointer under that mutex or compare versions to skip it. The pointer has to change before the
 * version, or a reader could label an old snapshot as new and keep it.
 */
#include "server/pages/PublishedBoard.h"

#include <ctime>

namespace
{

std::uint64_t NewBoardId()
{
    // Numbers start at 1, so the zero in a thread's fresh Copy matches no board.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<const BoardSnapshot> EmptyBoards()
{
    BoardModel empty;
    empty.Reset(static_cast<std::int64_t>(std::time(nullptr)), {}, {});
    return std::make_shared<const BoardSnapshot>(0, empty.Now(), empty.Sources());
}

} // namespace

PublishedBoard::PublishedBoard(std::function<void()> wanted)
    : wanted_(std::move(wanted)), current_(EmptyBoards()), id_(NewBoardId())
{
}

std::shared_ptr<const BoardSnapshot> PublishedBoard::Current() const
{
    wanted_();
    const std::lock_guard lock(mutex_);
    return current_;
}

std::uint64_t PublishedBoard::Version() const
{
    wanted_();
    return version_.load(std::memory_order_acquire);
}

const BoardSnapshot& PublishedBoard::Latest() const
{
    struct Copy {
        std::uint64_t board = 0;
        std::uint64_t version = 0;
        std::shared_ptr<const BoardSnapshot> snapshot;
    };
    // One copy per thread serves every PublishedBoard, so Latest() on a second board also ends the
    // first board's reference.
    thread_local Copy copy;
    const std::uint64_t version = Version();
    if (copy.board != id_ || copy.version != version || !copy.snapshot) {
        // What is loaded is this version or a newer one.
        const std::lock_guard lock(mutex_);
        copy = {id_, version, current_};
    }
    return *copy.snapshot;
}

void PublishedBoard::Publish(std::int64_t now, const BoardSet& boards)
{
    BoardSources sources;
    for (std::size_t i = 0; i < BoardSlots; ++i)
        sources[i].base = boards[i];
    Publish(now, std::move(sources));
}

void PublishedBoard::Publish(std::int64_t now, BoardSources boards)
{
    const std::uint64_t version = version_.load(std::memory_order_relaxed) + 1;
    // Built before the lock is taken, so readers wait for a pointer swap and not for the
    // construction.
    std::shared_ptr<const BoardSnapshot> next =
        std::make_shared<const BoardSnapshot>(version, now, std::move(boards));
    {
        const std::lock_guard lock(mutex_);
        current_.swap(next);
    }
    version_.store(version, std::memory_order_release);
    // The old snapshot goes here, outside the lock, unless a reader still holds it.
}

void PublishedBoard::ReadNick(ScoreStore& store, const std::string& nick)
{
    nicks_.Keep(nick, store.ScoresOf(nick));
}

void PublishedBoard::ReadPastBoard(ScoreStore& store, const Period& period)
{
    past_.Keep(BuildBoard(period, store.ScoresBetween(period.start, period.end)));
}
