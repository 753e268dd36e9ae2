/*
 * Works out how many files, connections and network threads the process can afford.
 * RaiseOpenFileLimit() gives the limit that the other functions take as input; NetworkThreads()
 * sizes the loops from it, and the connection count then subtracts what those loops and the
 * service hold.
 */
#include "server/service/FileLimit.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace
{
constexpr std::size_t KeptForTheService = 64;
// Standard streams, the database's files, the signal pipe and the like.
constexpr std::size_t KeptBesidesTheLoops = 16;
constexpr std::size_t KeptPerLoop = 4; // epoll, its wake-up and timer files, a socket

std::size_t Kept(unsigned networkThreads)
{
    // The per-loop sum overtakes 64 from 13 threads on: 20 threads keep 16 + 4 * 20 = 96.
    return std::max(KeptForTheService, KeptBesidesTheLoops + KeptPerLoop * networkThreads);
}

} // namespace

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

std::size_t DefaultMaxConnections(std::size_t openFileLimit, unsigned networkThreads)
{
    // With one thread, a limit of 1024 leaves 960; a limit of 100 is not above 128, so half of it,
    // 50, goes to connections.
    const std::size_t kept = Kept(networkThreads);
    return std::max<std::size_t>(
        openFileLimit > kept * 2 ? openFileLimit - kept : openFileLimit / 2, 1);
}

std::size_t MaxConnectionsFor(std::size_t asked, std::size_t openFileLimit, unsigned networkThreads)
{
    const std::size_t room = DefaultMaxConnections(openFileLimit, networkThreads);
    return asked == 0 ? room : std::min(asked, room);
}

unsigned NetworkThreads(std::size_t openFileLimit)
{
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        processors = static_cast<unsigned>(CPU_COUNT(&set));
    // A limit of 1024 allows 1024 / 16 / 4 = 16 threads, however many processors there are.
    const std::size_t fitting = std::max<std::size_t>(openFileLimit / 16 / KeptPerLoop, 1);
    return static_cast<unsigned>(std::min<std::size_t>(processors, fitting));
}
