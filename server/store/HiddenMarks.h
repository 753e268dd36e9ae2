#pragma once

#include "server/store/ScoreModeration.h"

#include <cstdint>
#include <string>

// The bits of a score's `hidden` column, in either store: it shows while it is 0.
constexpr int HiddenByItself = 1;
constexpr int HiddenByNick = 2;

inline ModeratedScore MarkedScore(std::int64_t id, std::string nick, std::int32_t speed,
                                  std::int64_t postedAt, int hidden)
{
    return ModeratedScore{id,
                          std::move(nick),
                          speed,
                          postedAt,
                          (hidden & HiddenByItself) != 0,
                          (hidden & HiddenByNick) != 0};
}
