#pragma once

#include "server/pages/BoardQuery.h"
#include "server/pages/PublishedPage.h"
#include "server/store/ScoreStore.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class BoardSnapshot;

// Nicks' pages, too many to render ahead: the thread that owns the database
// reads a nick's scores when its page is first asked for and keeps them
// here, with the page rendered from them, for the nicks asked for last.
// When a kept nick posts, its new scores are added as they are stored; when
// the boards are published anew, a kept page is rendered again (from the
// kept scores, without the database) the next time it is asked for, so its
// ranks are those of the boards beside it. Rendering happens outside the
// lock, so a slow render holds up no other nick.
class NickPages
{
public:
    // The ceiling: at most this many nicks, and this many of their scores in
    // all (each costs some 0.5 KiB with its share of the pages), or the one
    // nick asked for last when it alone has more.
    static constexpr std::size_t MaxNicks = 1024;
    static constexpr std::size_t MaxScores = 65536;

    // The page of `nick` in `format` for `snapshot`, if the nick is kept (a
    // nick without scores gets its 404 page); nullptr when it is not.
    PageHandle Find(const std::string& nick, PageFormat format, const BoardSnapshot& snapshot);

    // Keeps `nick` with all its scores (none for a nick never posted),
    // read from the database.
    void Keep(const std::string& nick, std::vector<StoredScore> scores);

    // Scores just stored: those of kept nicks are added to them.
    void Stored(std::span<const StoredScore> scores);

    // Whether `nick` is kept.
    bool Holds(const std::string& nick);

    std::size_t KeptNicks();
    std::size_t KeptScores();

private:
    struct Entry {
        std::mutex mutex; // guards what follows
        std::vector<StoredScore> scores;
        std::uint64_t renderedFor = 0; // the version of the snapshot
        std::uint64_t version = 0;     // of the scores, raised by Stored()
        std::uint64_t renderedVersion = 0;
        PageHandle html, json;
    };
    struct Kept {
        std::shared_ptr<Entry> entry;
        std::list<std::string>::iterator use;
        std::size_t scores = 0;
    };
    void EvictWhileFull();

    std::mutex mutex_; // guards what follows
    std::unordered_map<std::string, Kept> kept_;
    std::list<std::string> uses_; // most recently used first
    std::size_t scores_ = 0;
};
