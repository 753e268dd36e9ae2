#include "server/service/SystemdNotify.h"

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

std::optional<unsigned long long> EnvironmentNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return std::nullopt;
    const std::string_view view(text);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

} // namespace

SystemdNotifier::SystemdNotifier()
{
    // The watchdog is meant for this process unless WATCHDOG_PID names another.
    const auto usec = EnvironmentNumber("WATCHDOG_USEC");
    const auto pid = EnvironmentNumber("WATCHDOG_PID");
    if (usec && *usec > 0 && (!pid || *pid == static_cast<unsigned long long>(::getpid())))
        watchdog_ = std::chrono::microseconds(*usec);

    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || (path[0] != '/' && path[0] != '@'))
        return;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof address_.sun_path)
        return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path, length);
    // "@name" is Linux's abstract namespace: a leading NUL, no terminating one.
    if (path[0] == '@')
        address_.sun_path[0] = '\0';
    addressLength_ =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1));
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

SystemdNotifier::~SystemdNotifier()
{
    if (socket_ >= 0)
        ::close(socket_);
}

void SystemdNotifier::Status(std::string_view text)
{
    std::string message = "STATUS=";
    message.append(text.substr(0, text.find('\n')));
    Send(message);
}

void SystemdNotifier::Send(std::string_view message)
{
    if (socket_ < 0)
        return;
    // A datagram: the manager gets all of it or nothing, and a manager gone
    // or slow must never hold the service up.
    ::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&address_), addressLength_);
}
