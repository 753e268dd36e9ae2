#pragma once

#include <string>
#include <vector>

// The order in which the numeric addresses of a host are tried: the
// resolver's, with the two families taking turns, so that a family that does
// not work here costs one attempt, not all of its addresses. Whatever is not
// a numeric IPv4 or IPv6 address (without brackets) is left out.
std::vector<std::string> ConnectOrder(const std::vector<std::string>& addresses);
