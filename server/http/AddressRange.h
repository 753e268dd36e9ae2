#pragma once

#include "server/http/Http.h"

#include <optional>
#include <string_view>
#include <vector>

// A block of addresses given as CIDR ("10.0.0.0/8", "::1/128", or a bare
// address for itself): the peers trusted to say who the real client is
// (--proxy-from), or the ones /metrics is answered to (--metrics-from). An
// IPv4 address reached through an IPv4-mapped IPv6 socket address is taken
// as the IPv4 address it is.
struct AddressRange {
    net::ip::address network; // with every bit past the prefix cleared
    unsigned prefixBits = 0;
};

// The range, or nothing when the text is not an address with an optional
// "/bits" of at most 32 (IPv4) or 128 (IPv6), or the bits after the prefix
// are not all zero (a typing mistake more likely than a wish).
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// The address as it is compared: an IPv4-mapped IPv6 address as its IPv4 one.
net::ip::address Unmapped(const net::ip::address& address);

bool InRange(const AddressRange& range, const net::ip::address& address);
bool InAnyRange(const std::vector<AddressRange>& ranges, const net::ip::address& address);
