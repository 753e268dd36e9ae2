/*
 * Hides and shows scores and nicks on a read-write connection of its own. A score's hidden column
 * holds separate marks, one for the score itself and one set through its nick, so lifting one
 * leaves the other in place. Both setters work in a write transaction and touch only rows whose
 * mark differs, so the row counts tell what really changed. The score listings share Scores() for
 * their query and row decoding.
 */
#include "server/store/SqliteModeration.h"

#include "server/store/HiddenMarks.h"
#include "server/store/SqliteFile.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

SqliteModeration::SqliteModeration(const std::string& path)
    : db_(OpenSqliteScoreFile(path, StoreAccess::ReadWrite))
{
    // The instances fold the -wal file back; a checkpoint here could only
    // make a change that was committed look failed (a full disk).
    sqlite3_wal_autocheckpoint(db_.getHandle(), 0);
}

// `where` goes into the SQL as text, so callers pass only fixed conditions and numbers; a nick
// goes through the one placeholder instead.
std::vector<ModeratedScore> SqliteModeration::Scores(const std::string& where,
                                                     const std::string& nick)
{
    SQLite::Statement query(db_, "SELECT id, nick, speed, posted_at, hidden FROM scores WHERE " +
                                     where + " ORDER BY id");
    // Conditions without a placeholder come with an empty nick; binding index 1 for them would
    // throw.
    if (!nick.empty())
        query.bind(1, nick.data(), static_cast<int>(nick.size()));
    std::vector<ModeratedScore> scores;
    while (query.executeStep()) {
        const SQLite::Column name = query.getColumn(1);
        // Built from pointer and length, so a nick holding a NUL byte is not cut there.
        scores.push_back(MarkedScore(query.getColumn(0).getInt64(),
                                     std::string(static_cast<const char*>(name.getBlob()),
                                                 static_cast<std::size_t>(name.getBytes())),
                                     query.getColumn(2).getInt(), query.getColumn(3).getInt64(),
                                     query.getColumn(4).getInt()));
    }
    return scores;
}

std::vector<ModeratedScore> SqliteModeration::ScoresOf(const std::string& nick)
{
    return Scores("nick = ?", nick);
}

std::vector<ModeratedScore> SqliteModeration::HiddenScores()
{
    // Tests the one bit, so a score that carries the nick's mark as well is listed, and one hidden
    // only through its nick is not.
    return Scores("(hidden & " + std::to_string(HiddenByItself) + ") != 0", {});
}

std::vector<std::string> SqliteModeration::HiddenNicks()
{
    SQLite::Statement query(db_, "SELECT nick FROM hidden_nicks ORDER BY nick");
    std::vector<std::string> nicks;
    while (query.executeStep()) {
        const SQLite::Column name = query.getColumn(0);
        nicks.emplace_back(static_cast<const char*>(name.getBlob()),
                           static_cast<std::size_t>(name.getBytes()));
    }
    return nicks;
}

NickChange SqliteModeration::SetNickHidden(const std::string& nick, bool hidden)
{
    // Takes the write lock at once, so the list and the scores change together; an exception
    // before commit() rolls both back.
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement list(db_, hidden ? "INSERT INTO hidden_nicks (nick) VALUES (?)"
                                         " ON CONFLICT (nick) DO NOTHING"
                                       : "DELETE FROM hidden_nicks WHERE nick = ?");
    list.bind(1, nick.data(), static_cast<int>(nick.size()));
    NickChange change;
    // True when the list itself changed, in either direction: hiding a nick already listed inserts
    // nothing and gives false.
    change.listed = list.exec() > 0;
    const std::string mark = std::to_string(HiddenByNick);
    // The bit test in WHERE keeps rows already in the wanted state out of the count: of five
    // scores with two marked, hiding reports three.
    SQLite::Statement scores(db_, hidden ? "UPDATE scores SET hidden = hidden | " + mark +
                                               " WHERE nick = ? AND (hidden & " + mark + ") = 0"
                                         : "UPDATE scores SET hidden = hidden & ~" + mark +
                                               " WHERE nick = ? AND (hidden & " + mark + ") != 0");
    scores.bind(1, nick.data(), static_cast<int>(nick.size()));
    change.scoresChanged = static_cast<std::size_t>(scores.exec());
    transaction.commit();
    return change;
}

std::optional<ScoreChange> SqliteModeration::SetScoreHidden(std::int64_t id, bool hidden)
{
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    const std::string mark = std::to_string(HiddenByItself);
    SQLite::Statement update(db_, hidden ? "UPDATE scores SET hidden = hidden | " + mark +
                                               " WHERE id = ? AND (hidden & " + mark + ") = 0"
                                         : "UPDATE scores SET hidden = hidden & ~" + mark +
                                               " WHERE id = ? AND (hidden & " + mark + ") != 0");
    update.bind(1, id);
    // False both for an unknown id and for a score already in the wanted state; the read below
    // tells the two apart.
    const bool changed = update.exec() > 0;
    transaction.commit();
    // Read after the commit, so the result carries the new marks; a score shown again here may
    // still be hidden through its nick.
    const std::vector<ModeratedScore> score = Scores("id = " + std::to_string(id), {});
    if (score.empty())
        return std::nullopt;
    return ScoreChange{score.front(), changed};
}
