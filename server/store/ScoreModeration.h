#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One score as a moderator sees it.
struct ModeratedScore {
    std::int64_t id = 0;
    std::string nick; // Windows-1250 bytes
    std::int32_t speed = 0;
    std::int64_t postedAt = 0;
    bool hiddenByItself = false; // --hide-score
    bool hiddenByNick = false;   // --hide-nick
    bool Shown() const { return !hiddenByItself && !hiddenByNick; }
};

// One score as it is after it was hidden or shown again.
struct ScoreChange {
    ModeratedScore score;
    bool changed = false; // false: it was so already
};

// What changed when a nick was hidden or shown again.
struct NickChange {
    bool listed = false;           // the nick's entry in the hidden list was added or removed
    std::size_t scoresChanged = 0; // its scores that were marked or unmarked
};

// Hiding scores from every table while instances run: the rows stay, marked,
// and each instance's table leaves them out once it notices the commit (as
// it notices any other: within a second or two). A score is shown while
// neither it nor its nick is hidden, so showing a nick again leaves a score
// hidden by itself hidden.
class ScoreModeration
{
public:
    virtual ~ScoreModeration() = default;

    // Every score of `nick`, oldest first.
    virtual std::vector<ModeratedScore> ScoresOf(const std::string& nick) = 0;
    // The scores hidden one by one, oldest first, and the nicks hidden as a whole.
    virtual std::vector<ModeratedScore> HiddenScores() = 0;
    virtual std::vector<std::string> HiddenNicks() = 0;
    // Hides every score of `nick`, and those it posts later; or shows them again.
    virtual NickChange SetNickHidden(const std::string& nick, bool hidden) = 0;
    // Hides one score, or shows it again; nothing when there is no score `id`.
    virtual std::optional<ScoreChange> SetScoreHidden(std::int64_t id, bool hidden) = 0;

protected:
    ScoreModeration() = default;
    ScoreModeration(const ScoreModeration&) = delete;
    ScoreModeration& operator=(const ScoreModeration&) = delete;
};

// Opens the database that --db names for moderating, creating or upgrading
// its schema as the service does. Throws std::runtime_error when it cannot.
std::unique_ptr<ScoreModeration> OpenScoreModeration(const std::string& database);
