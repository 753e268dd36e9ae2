#include "highscores/HttpUrl.h"

#include <algorithm>
#include <cctype>

namespace
{

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

std::optional<THttpUrl> ParseHttpUrl(std::string_view url)
{
    constexpr std::string_view Scheme = "http://";
    if (!StartsWithNoCase(url, Scheme))
        return std::nullopt;
    // Blanks or control characters would break the request line.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte >= 0x7F;
        }))
        return std::nullopt;
    std::string_view rest = url.substr(Scheme.size());
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view pathAndMore = rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt; // no credentials are ever sent

    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
        if (host.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;

    THttpUrl parsed{std::string(host), 80, {}};
    if (!port.empty()) { // "host:" with nothing after the colon is the default port
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            return std::nullopt;
        parsed.port = static_cast<std::uint16_t>(number);
    }

    pathAndMore = pathAndMore.substr(0, pathAndMore.find('#'));
    // No target, or one such as "?op=show", is asked for from the root.
    const bool rooted = !pathAndMore.empty() && pathAndMore.front() == '/';
    parsed.target = (rooted ? "" : "/") + std::string(pathAndMore);
    return parsed;
}

std::string HostHeader(const THttpUrl& url)
{
    if (url.port == 80)
        return url.host;
    return url.host + ":" + std::to_string(url.port);
}

std::string BareHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}
