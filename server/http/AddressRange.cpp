/*
 * Parses CIDR text into ranges and tests addresses against them. Both sides go through Unmapped
 * first, so an IPv4 address compares the same whether it came plain or mapped into IPv6. The
 * comparison then works on raw bytes, from the top bit of the first byte up to the prefix length.
 */
#include "server/http/AddressRange.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace
{

// The address's bytes, 4 for IPv4 and 16 for IPv6.
std::vector<unsigned char> BytesOf(const net::ip::address& address)
{
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return {bytes.begin(), bytes.end()};
    }
    const auto bytes = address.to_v6().to_bytes();
    return {bytes.begin(), bytes.end()};
}

bool SamePrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                unsigned bits)
{
    for (std::size_t i = 0; bits != 0; ++i, bits -= std::min(bits, 8u)) {
        const unsigned take = std::min(bits, 8u);
        // The cast drops the upper byte and leaves the top `take` bits set: for a /12 the first
        // byte gets 0xFF and the second, with take 4, gets 0xF0.
        const auto mask = static_cast<unsigned char>(0xFF00u >> take);
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

} // namespace

net::ip::address Unmapped(const net::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text)
{
    const std::size_t slash = text.find('/');
    boost::system::error_code error;
    const net::ip::address address =
        net::ip::make_address(std::string(text.substr(0, slash)), error);
    if (error)
        return std::nullopt;
    const net::ip::address plain = Unmapped(address);
    const unsigned width = plain.is_v4() ? 32 : 128;
    unsigned bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, problem] =
            std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (digits.empty() || problem != std::errc() || end != digits.data() + digits.size() ||
            bits > (address.is_v4() ? 32u : 128u))
            return std::nullopt;
        // A mapped address with a prefix counts its bits in IPv6.
        if (plain != address) {
            if (bits < 96)
                return std::nullopt;
            bits -= 96;
        }
    }
    const std::vector<unsigned char> bytes = BytesOf(plain);
    // The bits past the prefix must be zero.
    for (unsigned bit = bits; bit < width; ++bit) {
        if (bytes[bit / 8] & (0x80u >> (bit % 8)))
            return std::nullopt;
    }
    return AddressRange{plain, bits};
}

bool InRange(const AddressRange& range, const net::ip::address& address)
{
    const net::ip::address plain = Unmapped(address);
    // SamePrefix reads as many bytes as the range's prefix covers, so the 4 bytes of an IPv4
    // address must not meet an IPv6 range of up to 16.
    if (plain.is_v4() != range.network.is_v4())
        return false;
    return SamePrefix(BytesOf(range.network), BytesOf(plain), range.prefixBits);
}

bool InAnyRange(const std::vector<AddressRange>& ranges, const net::ip::address& address)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const AddressRange& range) { return InRange(range, address); });
}
