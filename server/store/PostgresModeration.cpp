/*
 * Lists scores and hides or shows them, singly or by nick, through statements prepared once on one
 * connection. Score reads go through Scores, which decodes binary rows, and changes through
 * Changed, which counts the rows touched. The two marks are separate bits of one column, so
 * lifting one leaves the other in force. Failures reach the caller as exceptions.
 */
#include "server/store/PostgresModeration.h"

#include "server/store/HiddenMarks.h"
#include "server/store/PostgresBinary.h"
#include "server/store/PostgresError.h"
#include "server/store/PostgresSchema.h"

#include <cstdlib>
#include <stdexcept>

namespace
{

struct Statement {
    const char* name;
    std::string sql;
    std::vector<Oid> types;
};

// These strings must stay above Statements, whose initialisers join them: within one file, such
// objects are initialised in order of definition.
const std::string ScoreColumns = "SELECT id, nick, speed, posted_at, hidden FROM scores ";
const std::string Mark = std::to_string(HiddenByItself);
const std::string NickMark = std::to_string(HiddenByNick);

// Each update skips rows already in the wanted state, so its row count tells what really changed.
// With hidden = 1, mark_nick makes it 3 and unmark_nick brings it back to 1, still hidden by
// itself.
const Statement Statements[] = {
    {"scores_of", ScoreColumns + "WHERE nick = $1 ORDER BY id", {PgType::Bytea}},
    {"score", ScoreColumns + "WHERE id = $1", {PgType::Int8}},
    {"hidden_scores", ScoreColumns + "WHERE (hidden & " + Mark + ") <> 0 ORDER BY id", {}},
    {"hidden_nicks", "SELECT nick FROM hidden_nicks ORDER BY nick", {}},
    {"list_nick",
     "INSERT INTO hidden_nicks (nick) VALUES ($1) ON CONFLICT (nick) DO NOTHING",
     {PgType::Bytea}},
    {"unlist_nick", "DELETE FROM hidden_nicks WHERE nick = $1", {PgType::Bytea}},
    {"mark_nick",
     "UPDATE scores SET hidden = hidden | " + NickMark + " WHERE nick = $1 AND (hidden & " +
         NickMark + ") = 0",
     {PgType::Bytea}},
    {"unmark_nick",
     "UPDATE scores SET hidden = hidden & ~" + NickMark + " WHERE nick = $1 AND (hidden & " +
         NickMark + ") <> 0",
     {PgType::Bytea}},
    {"mark_score",
     "UPDATE scores SET hidden = hidden | " + Mark + " WHERE id = $1 AND (hidden & " + Mark +
         ") = 0",
     {PgType::Int8}},
    {"unmark_score",
     "UPDATE scores SET hidden = hidden & ~" + Mark + " WHERE id = $1 AND (hidden & " + Mark +
         ") <> 0",
     {PgType::Int8}},
};

} // namespace

PostgresModeration::PostgresModeration(std::string uri) : connection_(std::move(uri))
{
    if (!connection_.Open())
        throw std::runtime_error("cannot connect to the score database: " + connection_.Problem());
    // Tables come first: the server checks a statement against them when it is prepared.
    CreateOrUpgradeSchema(connection_);
    Step("preparing the statements", [&] {
        for (const Statement& statement : Statements)
            connection_.Prepare(statement.name, statement.sql.c_str(), statement.types);
    });
}

std::vector<ModeratedScore> PostgresModeration::Scores(const PostgresQuery& query)
{
    const PostgresResult result = connection_.Exec(query, PGRES_TUPLES_OK);
    std::vector<ModeratedScore> scores;
    // Columns are read by position, in the order ScoreColumns names them. The nick is taken by
    // length, since its bytes may include a zero.
    for (int i = 0; i < PQntuples(result.get()); ++i)
        scores.push_back(MarkedScore(
            ReadInt8(PQgetvalue(result.get(), i, 0)),
            std::string(PQgetvalue(result.get(), i, 1),
                        static_cast<std::size_t>(PQgetlength(result.get(), i, 1))),
            ReadInt4(PQgetvalue(result.get(), i, 2)), ReadInt8(PQgetvalue(result.get(), i, 3)),
            ReadInt4(PQgetvalue(result.get(), i, 4))));
    return scores;
}

std::size_t PostgresModeration::Changed(const PostgresQuery& query)
{
    const PostgresResult result = connection_.Exec(query, PGRES_COMMAND_OK);
    return static_cast<std::size_t>(std::strtoull(PQcmdTuples(result.get()), nullptr, 10));
}

std::vector<ModeratedScore> PostgresModeration::ScoresOf(const std::string& nick)
{
    return Scores(PostgresQuery::Prepared("scores_of", {nick}));
}

std::vector<ModeratedScore> PostgresModeration::HiddenScores()
{
    return Scores(PostgresQuery::Prepared("hidden_scores", {}));
}

std::vector<std::string> PostgresModeration::HiddenNicks()
{
    const PostgresResult result =
        connection_.Exec(PostgresQuery::Prepared("hidden_nicks", {}), PGRES_TUPLES_OK);
    std::vector<std::string> nicks;
    for (int i = 0; i < PQntuples(result.get()); ++i)
        nicks.emplace_back(PQgetvalue(result.get(), i, 0),
                           static_cast<std::size_t>(PQgetlength(result.get(), i, 0)));
    return nicks;
}

NickChange PostgresModeration::SetNickHidden(const std::string& nick, bool hidden)
{
    NickChange change;
    try {
        // One transaction keeps the list and the marks on the scores in step: both change or
        // neither.
        connection_.Exec(PostgresQuery::Sql("BEGIN"));
        // False when the nick was already listed, or already absent, since the statement then
        // touches no row.
        change.listed =
            Changed(PostgresQuery::Prepared(hidden ? "list_nick" : "unlist_nick", {nick})) > 0;
        change.scoresChanged =
            Changed(PostgresQuery::Prepared(hidden ? "mark_nick" : "unmark_nick", {nick}));
        connection_.Exec(PostgresQuery::Sql("COMMIT"));
    } catch (...) {
        // RollBack swallows its own failure, so the rethrow carries the original error.
        connection_.RollBack();
        throw;
    }
    return change;
}

std::optional<ScoreChange> PostgresModeration::SetScoreHidden(std::int64_t id, bool hidden)
{
    // Updating first lets the read below return the score as it now stands.
    const bool changed = Changed(PostgresQuery::Prepared(hidden ? "mark_score" : "unmark_score",
                                                         {BinaryInt8(id)})) > 0;
    const std::vector<ModeratedScore> score =
        Scores(PostgresQuery::Prepared("score", {BinaryInt8(id)}));
    // No row means an unknown id, which the update's count alone could not tell from a score
    // already in the wanted state.
    if (score.empty())
        return std::nullopt;
    return ScoreChange{score.front(), changed};
}
