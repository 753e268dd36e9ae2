#pragma once

#include "server/store/ScoreModeration.h"

#include <SQLiteCpp/Database.h>

// Moderation of the scores in an SQLite file (ScoreModeration), on a
// connection of its own beside the instances that serve the file.
class SqliteModeration final : public ScoreModeration
{
public:
    explicit SqliteModeration(const std::string& path);

    std::vector<ModeratedScore> ScoresOf(const std::string& nick) override;
    std::vector<ModeratedScore> HiddenScores() override;
    std::vector<std::string> HiddenNicks() override;
    NickChange SetNickHidden(const std::string& nick, bool hidden) override;
    std::optional<ScoreChange> SetScoreHidden(std::int64_t id, bool hidden) override;

private:
    std::vector<ModeratedScore> Scores(const std::string& where, const std::string& nick);

    SQLite::Database db_;
};
