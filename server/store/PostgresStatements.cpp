#include "server/store/PostgresStatements.h"

#include "server/store/PostgresBinary.h"

#include <string_view>

namespace
{

struct Statement {
    const char* name;
    const char* sql;
    std::vector<Oid> types;
};

const Statement Statements[] = {
    // A whole batch in one statement, prepared once whatever its size: the
    // scores in the order they came, less repeats (the same nick, speed and
    // client as a score stored at most $5 seconds before, or as an earlier
    // one of the batch), and with them each nick's best when one of them is
    // strictly faster (the fastest of the batch, the earliest of equals); a
    // tie keeps the earlier score.
    {"add_scores",
     "WITH batch AS (SELECT nick, speed, posted_at, client, arrival, row_number() OVER"
     " (PARTITION BY nick, speed, client ORDER BY arrival) AS copy"
     " FROM unnest($1::BYTEA[], $2::INTEGER[], $3::BIGINT[], $4::TEXT[]) WITH ORDINALITY"
     " AS b (nick, speed, posted_at, client, arrival)),"
     " added AS (INSERT INTO scores (nick, speed, posted_at, client, hidden)"
     " SELECT nick, speed, posted_at, client, CASE WHEN EXISTS (SELECT 1 FROM hidden_nicks h"
     " WHERE h.nick = batch.nick) THEN 2 ELSE 0 END FROM batch WHERE copy = 1 AND NOT EXISTS"
     " (SELECT 1 FROM scores s WHERE s.nick = batch.nick AND s.speed = batch.speed"
     " AND s.client = batch.client AND s.posted_at >= batch.posted_at - $5)"
     " ORDER BY arrival"
     " RETURNING id, nick, speed, posted_at, hidden),"
     // A score of a hidden nick is stored hidden, and is no one's best.
     " fastest AS (SELECT id, nick, speed, posted_at, row_number() OVER"
     " (PARTITION BY nick ORDER BY speed DESC, id) AS place FROM added WHERE hidden = 0)"
     " INSERT INTO best (nick, speed, score_id, posted_at)"
     " SELECT nick, speed, id, posted_at FROM fastest WHERE place = 1"
     " ON CONFLICT (nick) DO UPDATE SET speed = excluded.speed,"
     " score_id = excluded.score_id, posted_at = excluded.posted_at"
     " WHERE excluded.speed > best.speed",
     {PgType::ByteaArray, PgType::Int4Array, PgType::Int8Array, PgType::TextArray, PgType::Int8}},
    // Each store counts its own commits in a row of its own, so instances
    // never wait for one another on a shared counter; the sum tells every
    // instance that something changed, and its own count tells a store that
    // lost its connection during a commit whether the commit was done.
    {"count_change",
     "INSERT INTO score_changes (writer, changes, counted_at)"
     " VALUES ($1, 1, extract(epoch FROM now())::BIGINT)"
     " ON CONFLICT (writer) DO UPDATE SET changes = score_changes.changes + 1,"
     " counted_at = excluded.counted_at RETURNING changes",
     {PgType::Int8}},
    // FOR UPDATE waits for a transaction of an old connection still holding
    // the row, so the count read is its final word.
    {"writer_changes",
     "SELECT changes FROM score_changes WHERE writer = $1 FOR UPDATE",
     {PgType::Int8}},
    {"top",
     "SELECT nick, speed, posted_at, score_id FROM best ORDER BY speed DESC, score_id LIMIT $1",
     {PgType::Int4}},
    {"change_mark", "SELECT count(*), coalesce(sum(changes), 0) FROM score_changes", {}},
    // The boards' window, read at start and at midnight UTC, and a past board
    // once when first asked for: a scan, which an index on posted_at would
    // spare at the cost of every add. Scores a moderator hid are on no board.
    {"scores_between",
     "SELECT nick, speed, posted_at, id FROM scores WHERE posted_at >= $1 AND posted_at < $2"
     " AND hidden = 0 ORDER BY id",
     {PgType::Int8, PgType::Int8}},
    {"scores_after",
     "SELECT nick, speed, posted_at, id FROM scores WHERE id > $1 AND hidden = 0 ORDER BY id",
     {PgType::Int8}},
    // scores_by_repeat begins with the nick.
    {"scores_of",
     "SELECT nick, speed, posted_at, id FROM scores WHERE nick = $1 AND hidden = 0 ORDER BY id",
     {PgType::Bytea}},
};

// How far below the largest id seen a score may still commit (see ScoresAfterQuery).
constexpr std::int64_t IdsInFlight = 10000;

} // namespace

void PrepareStatements(PostgresConnection& connection)
{
    for (const Statement& statement : Statements)
        connection.Prepare(statement.name, statement.sql, statement.types);
}

void PrepareReadStatements(PostgresConnection& connection)
{
    for (const Statement& statement : Statements) {
        if (std::string_view(statement.sql).starts_with("SELECT") &&
            !std::string_view(statement.sql).ends_with("FOR UPDATE"))
            connection.Prepare(statement.name, statement.sql, statement.types);
    }
}

PostgresQuery AddScoresQuery(const std::vector<NewScore>& scores)
{
    std::vector<std::string> nicks, speeds, times, clients;
    for (const NewScore& score : scores) {
        nicks.push_back(score.nick);
        speeds.push_back(BinaryInt4(score.speed));
        times.push_back(BinaryInt8(score.postedAt));
        clients.push_back(score.client);
    }
    return PostgresQuery::Prepared(
        "add_scores", {BinaryArray(PgType::Bytea, nicks), BinaryArray(PgType::Int4, speeds),
                       BinaryArray(PgType::Int8, times), BinaryArray(PgType::Text, clients),
                       BinaryInt8(RepeatWindowSeconds)});
}

PostgresQuery CountChangeQuery(std::int64_t writer)
{
    return PostgresQuery::Prepared("count_change", {BinaryInt8(writer)});
}

PostgresQuery WriterChangesQuery(std::int64_t writer)
{
    return PostgresQuery::Prepared("writer_changes", {BinaryInt8(writer)});
}

std::int64_t ChangesOf(const PGresult& result, std::int64_t none)
{
    if (PQresultStatus(&result) != PGRES_TUPLES_OK || PQntuples(&result) != 1)
        return none;
    return ReadInt8(PQgetvalue(&result, 0, 0));
}

PostgresQuery TopQuery(int limit)
{
    // NULL would be no limit; the largest int4 is as good.
    return PostgresQuery::Prepared("top", {BinaryInt4(limit > 0 ? limit : 2147483647)});
}

PostgresQuery ScoresBetweenQuery(std::int64_t from, std::int64_t to)
{
    return PostgresQuery::Prepared("scores_between", {BinaryInt8(from), BinaryInt8(to)});
}

PostgresQuery ScoresAfterQuery(std::int64_t afterId)
{
    // An id is drawn when a score is inserted, not when it is committed: a
    // transaction of another instance that drew a smaller id may commit after
    // ours. One lasts 4 s at most, and no instance draws 10,000 ids in that
    // time (it commits at most a few thousand adds a second), so the ids
    // that far below the largest seen are all committed, or never will be.
    return PostgresQuery::Prepared("scores_after", {BinaryInt8(afterId - IdsInFlight)});
}

PostgresQuery ScoresOfQuery(const std::string& nick)
{
    return PostgresQuery::Prepared("scores_of", {nick});
}

std::vector<StoredScore> StoredRows(const PGresult& result)
{
    std::vector<StoredScore> scores;
    const int count = PQntuples(&result);
    scores.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        scores.push_back(
            StoredScore{std::string(PQgetvalue(&result, i, 0),
                                    static_cast<std::size_t>(PQgetlength(&result, i, 0))),
                        ReadInt4(PQgetvalue(&result, i, 1)), ReadInt8(PQgetvalue(&result, i, 2)),
                        ReadInt8(PQgetvalue(&result, i, 3))});
    }
    return scores;
}

std::vector<RankedScore> RankedRows(const PGresult& result)
{
    std::vector<RankedScore> rows;
    const int count = PQntuples(&result);
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back(
            RankedScore{std::string(PQgetvalue(&result, i, 0),
                                    static_cast<std::size_t>(PQgetlength(&result, i, 0))),
                        ReadInt4(PQgetvalue(&result, i, 1)), ReadInt8(PQgetvalue(&result, i, 2)),
                        ReadInt8(PQgetvalue(&result, i, 3))});
    }
    return rows;
}

PostgresQuery ChangeMarkQuery()
{
    return PostgresQuery::Prepared("change_mark", {}, 0);
}

std::string ChangeMarkOf(const PGresult& result)
{
    return std::string(PQgetvalue(&result, 0, 0)) + "/" + PQgetvalue(&result, 0, 1);
}

PostgresQuery AddWriterQuery(std::int64_t writer)
{
    return PostgresQuery::Sql(
        "INSERT INTO score_changes (writer, changes, counted_at) VALUES (" +
        std::to_string(writer) +
        ", 0, extract(epoch FROM now())::BIGINT) ON CONFLICT (writer) DO NOTHING");
}

PostgresQuery PruneWritersQuery(std::int64_t writer)
{
    // An instance adds a row at every start. The rows of writers that have
    // counted nothing for a week are gone instances': their counts go to
    // row 0, so that the sum (the change mark) never goes back, and the rows
    // go. A live instance whose row went with them counts anew from 1.
    return PostgresQuery::Sql(
        "WITH gone AS (DELETE FROM score_changes WHERE writer NOT IN (0, " +
        std::to_string(writer) +
        ") AND counted_at < extract(epoch FROM now())::BIGINT - 7 * 86400 RETURNING changes)"
        " INSERT INTO score_changes (writer, changes, counted_at)"
        " SELECT 0, coalesce(sum(changes), 0), 0 FROM gone"
        " ON CONFLICT (writer) DO UPDATE SET changes = score_changes.changes + excluded.changes");
}
