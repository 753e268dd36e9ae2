#pragma once

#include <cstdint>

// A millisecond counter that wraps at 2^32; take differences in uint32_t.
std::uint32_t TickCount();
