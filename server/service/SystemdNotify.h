#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string_view>

// Tells the service manager how the service is doing, through the datagram
// socket systemd names in NOTIFY_SOCKET (sd_notify's protocol, a few lines
// rather than a library). Without NOTIFY_SOCKET every call does nothing.
class SystemdNotifier
{
public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the environment.
    SystemdNotifier();
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    // Listening, and taking requests (Type=notify's start-up is over).
    void Ready() { Send("READY=1"); }
    // Draining before exit.
    void Stopping() { Send("STOPPING=1"); }
    // Still alive: due at least once per WatchdogInterval().
    void Watchdog() { Send("WATCHDOG=1"); }
    // A line `systemctl status` shows.
    void Status(std::string_view text);

    // How often the manager wants to hear WATCHDOG=1 (its WatchdogSec=), when
    // it wants to from this process.
    std::optional<std::chrono::microseconds> WatchdogInterval() const { return watchdog_; }

private:
    void Send(std::string_view message);

    int socket_ = -1;
    sockaddr_un address_ = {};
    socklen_t addressLength_ = 0;
    std::optional<std::chrono::microseconds> watchdog_;
};
