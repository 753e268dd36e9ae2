#include "server/pages/BoardSnapshot.h"

#include "server/pages/Pages.h"

namespace
{

RenderedForm RenderForm(std::string body)
{
    return RenderedForm{std::move(body)};
}

} // namespace

std::shared_ptr<const BoardSnapshot> MakeBoardSnapshot(std::uint64_t version,
                                                       std::vector<RankedScore> rows)
{
    auto snapshot = std::make_shared<BoardSnapshot>();
    snapshot->version = version;
    snapshot->tablePage = RenderForm(RenderTablePage(rows));
    snapshot->rows = std::move(rows);
    return snapshot;
}
