/*
 * Recognises a PROXY header at the start of a connection's bytes and extracts the client's address
 * from it. ParseProxyHeader picks the version by its opening bytes and hands the whole view to
 * ParseV1 or ParseV2, which rely on that check. No state is kept between calls: after NeedMore,
 * the caller has to pass the bytes again from the first one, with more added. A parsed result
 * gives the header's length, which is where the connection's own data begins.
 */
#include "server/http/ProxyHeader.h"

#include <array>
#include <charconv>
#include <string>

namespace
{

constexpr std::string_view V1Prefix = "PROXY ";
constexpr std::size_t V1MaxLine = 107; // "PROXY TCP6 " two full IPv6 addresses, two ports, CR LF
// The length is given because the signature contains a NUL: measured as a C string it would end
// after four bytes.
constexpr std::string_view V2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::size_t V2FixedBytes = 16;

// `reason` is kept as a view, so its text must outlive the result; the callers here pass string
// literals.
ProxyParse Malformed(std::string_view reason)
{
    return {ProxyParse::Kind::Malformed, 0, std::nullopt, reason};
}

ProxyParse Pending()
{
    return {ProxyParse::Kind::NeedMore, 0, std::nullopt, {}};
}

// The digits must fill the whole word, so "80x" is refused, as is an empty word. "0" passes but
// "080" does not: a leading zero is allowed only when it is the only digit.
bool IsPort(std::string_view text)
{
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && text.size() <= 5 && error == std::errc() &&
           end == text.data() + text.size() && port <= 65535 &&
           (text.size() == 1 || text.front() != '0');
}

// The next word of a line, up to one space (or the end).
std::string_view NextWord(std::string_view& rest)
{
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

ProxyParse ParseV1(std::string_view bytes)
{
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos || end + 2 > V1MaxLine) {
        // More bytes can help only while the line is still under the limit and holds no LF. A LF
        // without its CR, or 107 bytes with no line end, is refused at once instead of waited on.
        if (bytes.size() < V1MaxLine && bytes.find('\n') == std::string_view::npos)
            return Pending();
        return Malformed("a PROXY line over 107 bytes or without CR LF");
    }
    std::string_view rest = bytes.substr(V1Prefix.size(), end - V1Prefix.size());
    const std::string_view family = NextWord(rest);
    if (family == "UNKNOWN") // whatever follows is to be ignored
        return {ProxyParse::Kind::Parsed, end + 2, std::nullopt, {}};
    if (family != "TCP4" && family != "TCP6")
        return Malformed("a PROXY line of an unknown protocol");
    const std::string_view source = NextWord(rest);
    const std::string_view destination = NextWord(rest);
    const std::string_view sourcePort = NextWord(rest);
    const std::string_view destinationPort = NextWord(rest);
    // A missing word comes back empty from NextWord and fails the port check; a fifth word is left
    // in `rest`.
    if (!rest.empty() || !IsPort(sourcePort) || !IsPort(destinationPort))
        return Malformed("a malformed PROXY line");
    boost::system::error_code error;
    const net::ip::address from = net::ip::make_address(std::string(source), error);
    if (error)
        return Malformed("a malformed PROXY line");
    // The destination is parsed only to validate the line; the result carries just the source.
    // Both must match the family, so "TCP4" with "::1" is refused.
    const net::ip::address to = net::ip::make_address(std::string(destination), error);
    const bool v4 = family == "TCP4";
    if (error || from.is_v4() != v4 || to.is_v4() != v4)
        return Malformed("a PROXY line whose addresses are not of its protocol");
    return {ProxyParse::Kind::Parsed, end + 2, from, {}};
}

ProxyParse ParseV2(std::string_view bytes)
{
    if (bytes.size() < V2FixedBytes)
        return Pending();
    // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
    // signed, which would spoil the shifts. A byte 12 of 0x21 gives version 2, command 1; bytes 14
    // and 15 of 0x01 and 0x04 give a length of 260.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned version = byte(12) >> 4;
    const unsigned command = byte(12) & 0x0F;
    const unsigned family = byte(13) >> 4;
    const unsigned transport = byte(13) & 0x0F;
    const std::size_t length = (std::size_t(byte(14)) << 8) | byte(15);
    if (version != 2 || command > 1 || family > 3 || transport > 2)
        return Malformed("a PROXY version 2 header of an unknown version, command or family");
    // Checked before waiting for the rest, so a header announcing more than 1024 bytes after the
    // fixed 16 is refused without being collected.
    if (V2FixedBytes + length > MaxProxyHeaderBytes)
        return Malformed("a PROXY version 2 header over 1040 bytes");
    if (bytes.size() < V2FixedBytes + length)
        return Pending();
    const std::size_t total = V2FixedBytes + length;
    // LOCAL: the proxy's own connection (a health check); any address block is ignored.
    if (command == 0 || family == 0 || transport != 1)
        return {ProxyParse::Kind::Parsed, total, std::nullopt, {}};
    const std::string_view block = bytes.substr(V2FixedBytes, length);
    if (family == 1) {
        // Two 4-byte addresses and two 2-byte ports make 12. The source address comes first, so
        // only the first four bytes are read; a longer block is accepted and its remainder skipped
        // through `total`.
        if (block.size() < 12)
            return Malformed("a PROXY version 2 header too short for its IPv4 addresses");
        net::ip::address_v4::bytes_type address;
        for (std::size_t i = 0; i < address.size(); ++i)
            address[i] = static_cast<unsigned char>(block[i]);
        return {ProxyParse::Kind::Parsed, total, net::ip::address_v4(address), {}};
    }
    if (family == 2) {
        if (block.size() < 36)
            return Malformed("a PROXY version 2 header too short for its IPv6 addresses");
        net::ip::address_v6::bytes_type address;
        for (std::size_t i = 0; i < address.size(); ++i)
            address[i] = static_cast<unsigned char>(block[i]);
        return {ProxyParse::Kind::Parsed, total, net::ip::address_v6(address), {}};
    }
    // A Unix socket on the proxy's side: the peer is all that is known.
    return {ProxyParse::Kind::Parsed, total, std::nullopt, {}};
}

} // namespace

bool BeginsWithProxyHeader(std::string_view bytes)
{
    // Needs a complete prefix: "PROX" gives false here, while ParseProxyHeader answers NeedMore
    // for it.
    return bytes.starts_with(V1Prefix) || bytes.starts_with(V2Signature);
}

ProxyParse ParseProxyHeader(std::string_view bytes)
{
    if (bytes.starts_with(V2Signature))
        return ParseV2(bytes);
    if (bytes.starts_with(V1Prefix))
        return ParseV1(bytes);
    // Too short to tell yet: "P" may still become "PROXY " or "POST", so it waits, while "PO"
    // already matches neither prefix and is NotProxy. Empty input counts as a beginning too and
    // gives NeedMore.
    if (bytes.size() < V2Signature.size() && V2Signature.starts_with(bytes))
        return Pending();
    if (bytes.size() < V1Prefix.size() && V1Prefix.starts_with(bytes))
        return Pending();
    return {ProxyParse::Kind::NotProxy, 0, std::nullopt, {}};
}
