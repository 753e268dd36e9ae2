#pragma once

#include <cstddef>

// Raises the soft limit of open files to the hard limit and returns the limit
// now in force. Every connection holds one file; the service needs a few more
// of its own (database, log, event loop).
std::size_t RaiseOpenFileLimit();

// Connections the service takes at once when --max-connections is not given:
// the file limit less what the service keeps for itself, so accepting never
// fails for want of a file descriptor. It keeps 64, or more where its
// network threads need it: each has an event loop and a listening socket,
// four files in all.
std::size_t DefaultMaxConnections(std::size_t openFileLimit, unsigned networkThreads = 1);

// The connections to take when --max-connections asks for `asked` (0: not
// given): never more than DefaultMaxConnections() allows.
std::size_t MaxConnectionsFor(std::size_t asked, std::size_t openFileLimit,
                              unsigned networkThreads = 1);

// The network threads to run: one per processor this process may use (fewer
// than the machine has where the service is confined to some: a container's
// cpuset, taskset, which hardware_concurrency() does not see), but never so
// many that their files take more than a sixteenth of the open-file limit.
unsigned NetworkThreads(std::size_t openFileLimit);
