/*
 * Turns a peer address into the text to log and the key to count by, reducing IPv4-mapped IPv6 to
 * plain IPv4.
 */
#include "server/http/ClientAddress.h"

ClientAddress ClientAddressOf(const net::ip::address& address)
{
    if (address.is_v4())
        return {address.to_string(), address.to_string()};
    const net::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        const std::string v4 = net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
        return {v4, v4};
    }
    net::ip::address_v6::bytes_type network = v6.to_bytes();
    // Bytes 8 to 15 vary within one /64; zeroed, they give all its addresses the same key.
    for (std::size_t i = 8; i < network.size(); ++i)
        network[i] = 0;
    return {v6.to_string(), net::ip::address_v6(network).to_string() + "/64"};
}
