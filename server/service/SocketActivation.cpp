/*
 * Finds out from the environment whether sockets were handed to this process, and returns their
 * descriptors after checking each one. The variables are read and then removed, so a second call
 * returns an empty list. Variables that are absent, malformed or meant for another process give an
 * empty list too, while too large a count or a wrong descriptor throws.
 */
#include "server/service/SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{

// The first descriptor passed; systemd's SD_LISTEN_FDS_START.
constexpr int FirstPassed = 3;
// Far more than any unit lists; a larger count is a wrong environment.
constexpr long MostPassed = 64;

// Unset, empty, malformed and out of range all give nothing; the caller can't tell them apart.
std::optional<long> EnvironmentNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return std::nullopt;
    const std::string_view view(text);
    long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

bool IsListeningStreamSocket(int descriptor)
{
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    // getsockopt() writes the size it used back into length, so it is set again before each call.
    length = sizeof listening;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0)
        return false;
    sockaddr_storage address = {};
    length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // The family test keeps out a listening Unix stream socket, which passes the two checks above.
    return listening != 0 && (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

} // namespace

std::vector<int> TakePassedSockets()
{
    const std::optional<long> pid = EnvironmentNumber("LISTEN_PID");
    const std::optional<long> count = EnvironmentNumber("LISTEN_FDS");
    // Meant for this process only: a child of it must not take them too.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // The variables may be inherited from a parent they were meant for, hence the comparison with
    // our own pid.
    if (!pid || *pid != static_cast<long>(::getpid()) || !count || *count <= 0)
        return {};
    if (*count > MostPassed)
        throw std::runtime_error("LISTEN_FDS is " + std::to_string(*count) +
                                 ": more sockets than a unit passes");
    std::vector<int> sockets;
    // The descriptors are consecutive: a count of 2 means 3 and 4.
    for (int descriptor = FirstPassed; descriptor < FirstPassed + *count; ++descriptor) {
        if (!IsListeningStreamSocket(descriptor))
            throw std::runtime_error("descriptor " + std::to_string(descriptor) +
                                     " passed by the service manager is not a listening TCP "
                                     "socket (the .socket unit needs ListenStream= and "
                                     "Accept=no)");
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        sockets.push_back(descriptor);
    }
    return sockets;
}
