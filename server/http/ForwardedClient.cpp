/*
 * Works out which address a request came from when proxies stand in between. The header text is
 * split into hops, each an address or nothing when it cannot be read, and the hops are walked from
 * the last, nearest the peer, back towards the client. The walk ends at the first address that is
 * not trusted. The peer itself is not tested against the trusted ranges here; that is for the
 * caller to decide.
 */
#include "server/http/ForwardedClient.h"

#include "server/http/HeaderText.h"

#include <string>

namespace
{

// The pieces of `text` between `separator`s outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Inside quotes a backslash skips the next character, so an escaped quote does not end the
        // quoted part.
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '\\' && quoted)
            ++i;
        else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is added even when empty, so "a," gives two pieces and empty text gives one.
    // NodeAddress turns an empty piece into an unreadable hop.
    parts.push_back(text.substr(start));
    return parts;
}

bool AllDigits(std::string_view text)
{
    // Only the shape of a port is checked, since its value is dropped.
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "192.0.2.1", "192.0.2.1:80", "2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:80".
std::optional<net::ip::address> NodeAddress(std::string_view node)
{
    node = TrimmedOfBlanks(node);
    std::string_view host = node;
    if (node.starts_with('[')) {
        const std::size_t close = node.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view after = node.substr(close + 1);
        if (!after.empty() && !(after.front() == ':' && AllDigits(after.substr(1))))
            return std::nullopt;
        // In "[::1]:80" the closing bracket is at 4, so the 3 characters from 1 are taken: "::1".
        host = node.substr(1, close - 1);
        boost::system::error_code error;
        const auto address = net::ip::make_address_v6(std::string(host), error);
        if (error)
            return std::nullopt;
        return Unmapped(address);
    }
    // An IPv6 address has at least two colons, so a single one can only set off a port;
    // 2001:db8::1 goes whole to the parser below.
    const std::size_t colon = node.find(':');
    if (colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos) {
        // One colon: IPv4 with a port.
        if (!AllDigits(node.substr(colon + 1)))
            return std::nullopt;
        host = node.substr(0, colon);
        boost::system::error_code error;
        const auto address = net::ip::make_address_v4(std::string(host), error);
        if (error)
            return std::nullopt;
        return address;
    }
    boost::system::error_code error;
    const auto address = net::ip::make_address(std::string(host), error);
    if (error)
        return std::nullopt;
    return Unmapped(address);
}

std::string JoinedValues(const Request& request, std::string_view name)
{
    std::string joined;
    // A header sent on several lines reads as one list, in the order the lines came.
    const auto [first, last] = request.equal_range(beast::string_view(name.data(), name.size()));
    for (auto field = first; field != last; ++field) {
        if (!joined.empty())
            joined += ',';
        joined += View(field->value());
    }
    return joined;
}

} // namespace

std::vector<std::optional<net::ip::address>> XForwardedForHops(std::string_view value)
{
    std::vector<std::optional<net::ip::address>> hops;
    for (const std::string_view entry : SplitOutsideQuotes(value, ','))
        hops.push_back(NodeAddress(entry));
    return hops;
}

std::vector<std::optional<net::ip::address>> ForwardedForHops(std::string_view value)
{
    std::vector<std::optional<net::ip::address>> hops;
    for (const std::string_view element : SplitOutsideQuotes(value, ',')) {
        std::optional<net::ip::address> hop;
        bool named = false;
        for (const std::string_view pair : SplitOutsideQuotes(element, ';')) {
            const std::string_view trimmed = TrimmedOfBlanks(pair);
            const std::size_t equals = trimmed.find('=');
            // The name must take up exactly the 3 characters before the sign, so by=, proto= and a
            // pair without a sign are passed over.
            if (equals != 3 || !beast::iequals(beast::string_view(trimmed.data(), 3), "for"))
                continue;
            if (named) { // two for= in one element: not to be believed
                hop.reset();
                break;
            }
            // Set before the address is read, so a second for= is noticed even when the first was
            // unreadable.
            named = true;
            std::string_view node = trimmed.substr(4);
            if (node.size() >= 2 && node.front() == '"' && node.back() == '"')
                node = node.substr(1, node.size() - 2);
            else if (node.find_first_of("[]:\"") != std::string_view::npos)
                node = {}; // these must be quoted
            hop = NodeAddress(node);
        }
        // An element without a readable for= still takes its place as an empty hop, so the walk
        // stops there instead of stepping over it.
        hops.push_back(hop);
    }
    return hops;
}

net::ip::address ClientFromHops(const std::vector<std::optional<net::ip::address>>& hops,
                                const net::ip::address& peer,
                                const std::vector<AddressRange>& trusted)
{
    net::ip::address client = Unmapped(peer);
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        // Nothing before an unreadable hop can be relied on, so the last address reached stands,
        // or the peer if there was none.
        if (!*hop)
            return client;
        client = **hop;
        if (!InAnyRange(trusted, client))
            return client;
    }
    // Every hop was trusted, so the first in the list is the client; without hops it is the peer.
    return client;
}

net::ip::address ForwardedClientOf(const Request& request, const net::ip::address& peer,
                                   const std::vector<AddressRange>& trusted)
{
    // A Forwarded header that is not empty decides alone: X-Forwarded-For is not consulted even
    // when no hop in Forwarded can be read.
    if (const std::string forwarded = JoinedValues(request, "Forwarded"); !forwarded.empty())
        return ClientFromHops(ForwardedForHops(forwarded), peer, trusted);
    if (const std::string xff = JoinedValues(request, "X-Forwarded-For"); !xff.empty())
        return ClientFromHops(XForwardedForHops(xff), peer, trusted);
    return Unmapped(peer);
}
