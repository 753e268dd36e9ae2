/*
 * Settles the Num Lock question from two optional sources, the server's state outranking the last
 * key's.
 */
#include "platform/NumLock.h"

bool NumLockTakenAsOn(std::optional<bool> serverState,
                      std::optional<std::uint32_t> lastKeyNativeModifiers)
{
    if (serverState)
        return *serverState;
    if (lastKeyNativeModifiers)
        return (*lastKeyNativeModifiers & NumLockModifierBit) != 0;
    return true;
}
