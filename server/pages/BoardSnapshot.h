#pragma once

#include "server/store/ScoreStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One form of the board as it goes out, rendered once when the board is
// published, never per request. A compressed copy of a form belongs here
// beside its body, made in RenderForm, so it too is built once per publish.
struct RenderedForm {
    std::string body;
};

// The board as the thread that owns the database published it: the rows and
// every form rendered from them, all of one moment. Immutable once made; the
// network threads share it through a shared_ptr to const and never see it
// change, only replaced whole by a newer one.
//
// A new form of the board is a field here and one render call in
// MakeBoardSnapshot.
struct BoardSnapshot {
    // Counts the snapshots published by this process, from 0 for the empty
    // board before the database was first read; a newer one has a higher
    // number, so a reader holding a copy can tell it is stale.
    std::uint64_t version = 0;
    // The best score of each nick, fastest first.
    std::vector<RankedScore> rows;
    // The HTML table page.
    RenderedForm tablePage;
};

// The snapshot numbered `version` of `rows`, every form rendered.
std::shared_ptr<const BoardSnapshot> MakeBoardSnapshot(std::uint64_t version,
                                                       std::vector<RankedScore> rows);
