#pragma once

#include <vector>

// The listening sockets the service manager passed (socket activation, as a
// systemd .socket unit or systemd-socket-activate does): LISTEN_FDS
// descriptors from 3 on, when LISTEN_PID names this process. Empty when none
// were passed. Takes them over: the variables are removed from the
// environment and the descriptors closed on exec. Throws std::runtime_error
// when one is not a listening TCP socket (a unit with ListenDatagram= or
// Accept=yes).
std::vector<int> TakePassedSockets();
