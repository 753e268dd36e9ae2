#pragma once

#include "server/http/Http.h"

#include <string>

// Who a client is: the address the log shows, and the key its connections and
// adds are counted under. One IPv6 subscriber gets a whole /64, so an IPv6
// client counts as its /64; an IPv4 client of a dual-stack socket counts as
// its IPv4 address.
struct ClientAddress {
    std::string text;
    std::string key;
};

ClientAddress ClientAddressOf(const net::ip::address& address);
