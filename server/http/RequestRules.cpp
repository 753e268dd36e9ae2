/*
 * Checks a request's head and gives the text of the first rule it breaks, or nothing. HostFault
 * judges the Host field through IsValidHost, and CrossSiteFault judges whether an add may come in;
 * neither keeps state, and the views returned point to string literals.
 */
#include "server/http/RequestRules.h"

#include "server/http/HeaderText.h"

#include <string>

namespace
{

bool IsRegNameByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') ||
           std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool IsValidHost(std::string_view host)
{
    std::string_view name = host;
    std::string_view port;
    // An IPv6 address has colons of its own, so the brackets mark its end: "[::1]:8080" gives the
    // address "::1" and the port "8080".
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        boost::system::error_code error;
        net::ip::make_address_v6(std::string(host.substr(1, close - 1)), error);
        if (error)
            return false;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return false;
        port = after.empty() ? after : after.substr(1);
        name = "ipv6";
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    // An empty port is accepted, as in "example.org:", but an empty name is not.
    if (name.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    for (const char c : name) {
        if (!IsRegNameByte(c))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string_view> HostFault(const Request& request)
{
    const std::size_t hosts = request.count(http::field::host);
    if (hosts == 0)
        return request.version() >= 11
                   ? std::optional<std::string_view>("an HTTP/1.1 request without Host")
                   : std::nullopt;
    if (hosts > 1)
        return "more than one Host";
    if (!IsValidHost(TrimmedOfBlanks(View(request[http::field::host]))))
        return "an invalid Host";
    return std::nullopt;
}

std::optional<std::string_view> CrossSiteFault(const Request& request)
{
    if (request.count(http::field::origin) != 0)
        return "adds from web pages are refused (Origin)";
    const auto site = request.find("Sec-Fetch-Site");
    if (site != request.end() && !SameNoCase(TrimmedOfBlanks(View(site->value())), "none"))
        return "adds from web pages are refused (Sec-Fetch-Site)";
    const std::size_t types = request.count(http::field::content_type);
    if (types > 1)
        return "more than one Content-Type";
    if (types == 1) {
        std::string_view type = View(request[http::field::content_type]);
        // Parameters are cut off before comparing, so a type followed by "; charset=utf-8" still
        // matches. An add without any Content-Type passes.
        type = TrimmedOfBlanks(type.substr(0, type.find(';')));
        if (!SameNoCase(type, "application/x-www-form-urlencoded"))
            return "an add must be application/x-www-form-urlencoded";
    }
    return std::nullopt;
}
