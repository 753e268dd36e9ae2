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
        throw StoreUnavailable("the score table is read-only (--read-only)");
    }
    std::vector<RankedScore> Top(int limit) override { return store_->Top(limit); }
    std::string ChangeMark() override { return store_->ChangeMark(); }
    std::chrono::milliseconds ChangeCheckInterval() const override
    {
        return store_->ChangeCheckInterval();
    }
    std::string Description() const override
    {
        return store_->Description() + " (read-only: adds are refused)";
    }
    void Interrupt() override { store_->Interrupt(); }
    void CheckWritable() override
    {
        throw StoreUnavailable("the score table is read-only (--read-only)");
    }

private:
    std::unique_ptr<ScoreStore> store_;
};

} // namespace

std::unique_ptr<ScoreStore> OpenScoreStore(const std::string& database, StoreAccess access)
{
    std::unique_ptr<ScoreStore> store;
    if (IsPostgresUri(database))
        store = std::make_unique<PostgresScoreStore>(database);
    else
        store = std::make_unique<SqliteScoreStore>(database, access);
    if (access == StoreAccess::ReadOnly)
        return std::make_unique<ReadOnlyScoreStore>(std::move(store));
    return store;
}
