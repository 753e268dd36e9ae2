#pragma once

#include "server/store/PostgresConnection.h"
#include "server/store/ScoreStore.h"

#include <cstdint>
#include <string>
#include <vector>

// The store's SQL on the scores: the statements prepared on every connection,
// each with the query that runs it (its parameters in binary form) and what
// its rows hold. A new statement goes into the table in the .cpp and gets its
// function here.

// Prepares every statement on a new connection.
void PrepareStatements(PostgresConnection& connection);

// A whole batch in one statement, prepared once whatever its size (see the .cpp).
PostgresQuery AddScoresQuery(const std::vector<NewScore>& scores);
// Counts one more commit of `writer`'s; its row holds the new count.
PostgresQuery CountChangeQuery(std::int64_t writer);
// `writer`'s count of commits, once no other transaction holds its row.
PostgresQuery WriterChangesQuery(std::int64_t writer);
// The best score of each nick, fastest first; read by RankedRows().
PostgresQuery TopQuery(int limit);
std::vector<RankedScore> RankedRows(const PGresult& result);
// Scores in the order of their ids, read by StoredRows(): those posted in
// [from, to); those committed since the one of id `afterId` was read (some
// below it too: ids may commit out of order among instances); a nick's.
PostgresQuery ScoresBetweenQuery(std::int64_t from, std::int64_t to);
PostgresQuery ScoresAfterQuery(std::int64_t afterId);
PostgresQuery ScoresOfQuery(const std::string& nick);
std::vector<StoredScore> StoredRows(const PGresult& result);
// What ChangeMark() returns, in text; read by ChangeMarkOf().
PostgresQuery ChangeMarkQuery();
std::string ChangeMarkOf(const PGresult& result);
// The count of commits a CountChangeQuery() or WriterChangesQuery() answered;
// `none` when it holds no row.
std::int64_t ChangesOf(const PGresult& result, std::int64_t none);

// Not prepared: run once, as the store starts. The row exists before the
// first commit, so that a lost connection during that commit can be checked
// like any other.
PostgresQuery AddWriterQuery(std::int64_t writer);
// Folds the score_changes rows of instances long gone into row 0; run as the
// store starts, beside `writer`'s own row.
PostgresQuery PruneWritersQuery(std::int64_t writer);
// Prepares only the statements that read the table (--read-only: a role that
// may only SELECT, a hot standby).
void PrepareReadStatements(PostgresConnection& connection);
