#include "platform/KeyLevels.h"

// Windows: the key's text is judged by the modifiers Qt reports.
std::optional<TLevelKeys> LevelKeysOf(std::uint32_t, std::uint32_t)
{
    return std::nullopt;
}

void PrepareLevelKeys() {}
