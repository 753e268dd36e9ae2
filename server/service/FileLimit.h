#pragma once

#include <cstddef>

// Raises the soft limit of open files to the hard limit and returns the limit
// now in force. Every connection holds one file; the service needs a few more
// of its own (database, log, event loop).
std::size_t RaiseOpenFileLimit();

// Connections the service takes at once when --max-connections is not given:
// the file limit less what the service keeps for itself, so accepting never
// fails for want of a file descriptor.
std::size_t DefaultMaxConnections(std::size_t openFileLimit);

// The connections to take when --max-connections asks for `asked` (0: not
// given): never more than DefaultMaxConnections() allows.
std::size_t MaxConnectionsFor(std::size_t asked, std::size_t openFileLimit);
