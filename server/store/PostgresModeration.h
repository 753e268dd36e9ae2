#pragma once

#include "server/store/PostgresConnection.h"
#include "server/store/ScoreModeration.h"

// Moderation of the scores in a PostgreSQL database (ScoreModeration), on a
// connection of its own beside the instances that serve it. Its changes
// reach every instance through the trigger on the scores table.
class PostgresModeration final : public ScoreModeration
{
public:
    // Connects, and creates or upgrades the schema as the service does;
    // throws when it cannot.
    explicit PostgresModeration(std::string uri);

    std::vector<ModeratedScore> ScoresOf(const std::string& nick) override;
    std::vector<ModeratedScore> HiddenScores() override;
    std::vector<std::string> HiddenNicks() override;
    NickChange SetNickHidden(const std::string& nick, bool hidden) override;
    std::optional<ScoreChange> SetScoreHidden(std::int64_t id, bool hidden) override;

private:
    std::vector<ModeratedScore> Scores(const PostgresQuery& query);
    std::size_t Changed(const PostgresQuery& query);

    PostgresConnection connection_;
};
