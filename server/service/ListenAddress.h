#pragma once

#include <string>

// The address to bind for --listen's host: an IPv4 or IPv6 address as it is,
// a host name as the first address it resolves to. Throws
// boost::system::system_error when the name does not resolve.
std::string ListenAddressOf(const std::string& host);
