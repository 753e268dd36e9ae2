/*
 * Keeps the scores and rendered pages of recently asked nicks and drops the longest unused when
 * full. One mutex guards the index, the order of use and the total; each entry has its own for its
 * scores and pages. Find lets go of the first before taking the second, while Stored takes the
 * second inside the first, so no path may take them the other way round. When Find returns
 * nullptr, the caller has to Keep the nick before its page can be had.
 */
#include "server/pages/NickPages.h"

#include "server/pages/BoardSnapshot.h"
#include "server/pages/NickPage.h"

#include <algorithm>

PageHandle NickPages::Find(const std::string& nick, PageFormat format,
                           const BoardSnapshot& snapshot)
{
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        const auto found = kept_.find(nick);
        if (found == kept_.end())
            return nullptr;
        // splice moves the list node itself, so the iterator stored in Kept stays valid.
        uses_.splice(uses_.begin(), uses_, found->second.use);
        // The shared pointer keeps the entry alive if another thread evicts it once the lock is
        // gone.
        entry = found->second.entry;
    }
    const std::lock_guard lock(entry->mutex);
    // A page is stale when the boards were published anew or when Stored has added a score since
    // the last render.
    if (entry->renderedFor != snapshot.Version() || entry->renderedVersion != entry->version) {
        if (entry->scores.empty()) {
            entry->html = Publish(RenderUnknownNickPage(nick), HtmlType, 0, 404);
            // An unknown nick gets the same HTML answer in both formats.
            entry->json = entry->html;
        } else {
            // The page shows ranks too, so it changes with the all-time board as well as with the
            // nick's newest score; the later time counts.
            const std::int64_t lastModified =
                std::max(entry->scores.back().postedAt, snapshot.Kept(BoardSlot::All).lastModified);
            const CurrentBoards boards = snapshot.Current();
            entry->html = Publish(RenderNickPage(nick, entry->scores, boards, snapshot.Now()),
                                  HtmlType, lastModified);
            entry->json = Publish(RenderNickJson(nick, entry->scores, boards, snapshot.Now()),
                                  JsonType, lastModified);
        }
        // Marked as rendered only after both formats are done, so if rendering throws, the next
        // request tries again.
        entry->renderedFor = snapshot.Version();
        entry->renderedVersion = entry->version;
    }
    return format == PageFormat::Json ? entry->json : entry->html;
}

void NickPages::Keep(const std::string& nick, std::vector<StoredScore> scores)
{
    auto entry = std::make_shared<Entry>();
    // Counted before the move, which leaves the vector's contents unspecified.
    const std::size_t count = scores.size();
    entry->scores = std::move(scores);
    const std::lock_guard lock(mutex_);
    const auto found = kept_.find(nick);
    // Keeping a nick again replaces it: its list node and its share of the total go first, or both
    // would count twice.
    if (found != kept_.end()) {
        scores_ -= found->second.scores;
        uses_.erase(found->second.use);
        kept_.erase(found);
    }
    uses_.push_front(nick);
    kept_.emplace(nick, Kept{std::move(entry), uses_.begin(), count});
    scores_ += count;
    EvictWhileFull();
}

void NickPages::Stored(std::span<const StoredScore> scores)
{
    const std::lock_guard lock(mutex_);
    for (const StoredScore& score : scores) {
        const auto found = kept_.find(score.nick);
        if (found == kept_.end())
            continue;
        Entry& entry = *found->second.entry;
        {
            const std::lock_guard entryLock(entry.mutex);
            // Kept in the order of their ids; a score read again is kept once.
            const auto at = std::lower_bound(
                entry.scores.begin(), entry.scores.end(), score.id,
                [](const StoredScore& kept, std::int64_t id) { return kept.id < id; });
            if (at != entry.scores.end() && at->id == score.id)
                continue;
            entry.scores.insert(at, score);
            ++entry.version;
        }
        // The count is mirrored outside the entry, so eviction can subtract it without taking the
        // entry's lock.
        ++found->second.scores;
        ++scores_;
    }
    EvictWhileFull();
}

bool NickPages::Holds(const std::string& nick)
{
    const std::lock_guard lock(mutex_);
    return kept_.contains(nick);
}

std::size_t NickPages::KeptNicks()
{
    const std::lock_guard lock(mutex_);
    return kept_.size();
}

std::size_t NickPages::KeptScores()
{
    const std::lock_guard lock(mutex_);
    return scores_;
}

// The caller must hold mutex_. The front of the list is never dropped, even when its scores alone
// exceed MaxScores.
void NickPages::EvictWhileFull()
{
    while (uses_.size() > 1 && (kept_.size() > MaxNicks || scores_ > MaxScores)) {
        const auto found = kept_.find(uses_.back());
        scores_ -= found->second.scores;
        kept_.erase(found);
        uses_.pop_back();
    }
}
