/*
 * Splits the addresses that parse by family, then merges the two lists in turns, beginning with
 * the family of the first that parsed.
 */
#include "highscores/AddressOrder.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

std::vector<std::string> ConnectOrder(const std::vector<std::string>& addresses)
{
    std::vector<std::string> first;
    std::vector<std::string> other;
    bool firstIsV4 = true;
    for (const auto& address : addresses) {
        boost::system::error_code ec;
        const auto ip = boost::asio::ip::make_address(address, ec);
        if (ec)
            continue;
        // The first address that parses always lands in `first`, so the family is settled once.
        if (first.empty())
            firstIsV4 = ip.is_v4();
        (ip.is_v4() == firstIsV4 ? first : other).push_back(address);
    }
    std::vector<std::string> order;
    // When the shorter list runs out the longer goes on alone: IPv6 a, b, c and IPv4 d give a, d,
    // b, c.
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}
