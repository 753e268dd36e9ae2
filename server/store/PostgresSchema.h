#pragma once

class PostgresConnection;

// The tables the store keeps (this version writes schema 2):
//   quelvarin_schema  one row: the schema's version
//   scores            every score: nick (bytes), speed, posted_at, client
//   best              each nick's best score, indexed by rank (best_by_rank)
//   score_changes     each store's count of its commits
// and scores_by_repeat, which finds a repeat of a score at once.
//
// Creates what is missing of the schema, or upgrades an older one; what is
// there is only read, so that a role with rights on the tables and none on
// the schema starts as long as nothing is missing. Throws when it cannot,
// naming the step that failed, and for a schema written by a newer version.
void CreateOrUpgradeSchema(PostgresConnection& connection);
