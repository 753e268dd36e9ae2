/*
 * Chooses the store behind a database name: PostgreSQL for a URI, otherwise SQLite with the name
 * as a file path. For read-only access the opened store is wrapped in a decorator that owns it,
 * passes reads through and refuses adds. Callers hold a plain ScoreStore either way.
 */
#include "server/store/ScoreStore.h"

#include "server/store/PostgresScoreStore.h"
#include "server/store/PostgresUri.h"
#include "server/store/SqliteScoreStore.h"

namespace
{

// A store whose table is shown while every add is refused.
class ReadOnlyScoreStore final : public ScoreStore
{
public:
    explicit ReadOnlyScoreStore(std::unique_ptr<ScoreStore> store) : store_(std::move(store)) {}

    void Add(const std::vector<NewScore>&) override
    {
        throw StoreUnavailable("the score table is read-only (--read-only)", StoreFault::ReadOnly);
    }
    std::vector<RankedScore> Top(int limit) override { return store_->Top(limit); }
    std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) override
    {
        return store_->ScoresBetween(from, to);
    }
    std::vector<StoredScore> ScoresAfter(std::int64_t afterId) override
    {
        return store_->ScoresAfter(afterId);
    }
    std::vector<StoredScore> ScoresOf(const std::string& nick) override
    {
        return store_->ScoresOf(nick);
    }
    std::string ChangeMark() override { return store_->ChangeMark(); }
    // The base class returns an empty mark, so without this forward ScoreWriter could miss scores
    // changed by hand and skip the full reload.
    std::string HandChangeMark() override { return store_->HandChangeMark(); }
    std::chrono::milliseconds ChangeCheckInterval() const override
    {
        return store_->ChangeCheckInterval();
    }
    std::string Description() const override
    {
        return store_->Description() + " (read-only: adds are refused)";
    }
    // The base version does nothing; without this forward a stopping service could not cut short a
    // call under way.
    void Interrupt() override { store_->Interrupt(); }
    void CheckWritable() override
    {
        // Thrown without asking the wrapped store, so ScoreWriter stays not ready though reads
        // work; the ReadOnly fault keeps NoteFault from logging it.
        throw StoreUnavailable("the score table is read-only (--read-only)", StoreFault::ReadOnly);
    }

private:
    std::unique_ptr<ScoreStore> store_;
};

} // namespace

std::unique_ptr<ScoreStore> OpenScoreStore(const std::string& database, StoreAccess access)
{
    std::unique_ptr<ScoreStore> store;
    if (IsPostgresUri(database))
        store = std::make_unique<PostgresScoreStore>(database, access);
    else
        store = std::make_unique<SqliteScoreStore>(database, access);
    if (access == StoreAccess::ReadOnly)
        return std::make_unique<ReadOnlyScoreStore>(std::move(store));
    return store;
}
