/*
 * Lets the process open as many files as its hard limit allows and works out from that limit how
 * many connections fit. RaiseOpenFileLimit supplies the number that the other two functions only
 * calculate with.
 */
#include "server/service/FileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace
{
constexpr std::size_t KeptForTheService = 64;
}

std::size_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t DefaultMaxConnections(std::size_t openFileLimit)
{
    // A limit of 1024 gives 960, 100 gives 50, and 0 or 1 gives 1. At 128 both formulas would give
    // 64.
    return std::max<std::size_t>(openFileLimit > KeptForTheService * 2
                                     ? openFileLimit - KeptForTheService
                                     : openFileLimit / 2,
                                 1);
}

std::size_t MaxConnectionsFor(std::size_t asked, std::size_t openFileLimit)
{
    const std::size_t room = DefaultMaxConnections(openFileLimit);
    return asked == 0 ? room : std::min(asked, room);
}
