#include "server/service/ListenAddress.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

namespace net = boost::asio;

std::string ListenAddressOf(const std::string& host)
{
    boost::system::error_code notAnAddress;
    if (net::ip::make_address(host, notAnAddress); !notAnAddress)
        return host;
    // In the order the resolver gives them (the system's address selection
    // rules); binding only the first keeps one socket and one address to log.
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, "0", error);
    if (error)
        throw boost::system::system_error(error, "--listen " + host);
    return results.begin()->endpoint().address().to_string();
}
