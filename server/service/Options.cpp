#include "server/service/Options.h"

#include "server/store/ScoreStore.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

const char* const UsageText =
    R"(Usage: quelvarin-highscores [options]
The Quelvarin highscore service: takes the scores the program posts to
/morvik/highscores.pl and shows the table at /morvik/highscores.pl?op=show.

  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8417; IPv6 as [::1]:8417;
                         port 0 picks a free one)
  --db PATH|URI          the score database: an SQLite file (default
                         $XDG_DATA_HOME/quelvarin/highscores.sqlite, or
                         ~/.local/share/quelvarin/highscores.sqlite), or a PostgreSQL
                         database shared by several instances, as
                         postgresql://USER@HOST:PORT/DBNAME (the PG* environment
                         variables fill in what it leaves out; keep the password in
                         PGPASSWORD or ~/.pgpass)
  --max-speed N          the fastest speed taken, in dpm (default 1000)
  --rate-limit N         adds a minute taken from one address (default 30; 0: no limit)
  --timeout SECONDS      time a client has to send a whole request, and to start
                         the next one on a kept-alive connection (default 10)
  --max-connections N    connections open at once (default: the open-file limit,
                         raised to its hard limit, less 64)
  --max-connections-per-address N
                         connections open at once from one IPv4 address or IPv6 /64
                         (default 64; 0: no cap)
  --read-only            serve the table of a database the service may not or
                         should not write; every add gets 503
  --help                 show this text
  --version              show the version
)";

namespace
{

std::optional<long> WholeNumber(std::string_view text, long low, long high)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool ParseListen(std::string_view text, Options& options)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = WholeNumber(text.substr(colon + 1), 0, 65535);
    if (host.empty() || !port)
        return false;
    options.listenAddress = std::string(host);
    options.listenPort = static_cast<std::uint16_t>(*port);
    return true;
}

bool IsValidConnectionUri(const std::string& uri)
{
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &error);
    PQfreemem(error);
    PQconninfoFree(parsed);
    return parsed != nullptr;
}

} // namespace

std::string DefaultDatabasePath()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/share";
    }
    return base + "/quelvarin/highscores.sqlite";
}

std::variant<Options, std::string> ParseOptions(int argc, const char* const argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        std::optional<std::string_view> value;
        if (const std::size_t equals = flag.find('='); equals != std::string_view::npos) {
            value = flag.substr(equals + 1);
            flag = flag.substr(0, equals);
        }
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            continue;
        }
        if (flag == "--version") {
            options.version = true;
            continue;
        }
        if (flag == "--read-only") {
            options.readOnly = true;
            continue;
        }
        if (flag != "--listen" && flag != "--db" && flag != "--max-speed" &&
            flag != "--rate-limit" && flag != "--timeout" && flag != "--max-connections" &&
            flag != "--max-connections-per-address")
            return "unknown option " + std::string(flag);
        if (!value) {
            if (i + 1 >= argc)
                return std::string(flag) + " needs a value";
            value = argv[++i];
        }
        if (flag == "--listen") {
            if (!ParseListen(*value, options))
                return "--listen needs ADDRESS:PORT, got " + std::string(*value);
        } else if (flag == "--db") {
            if (value->empty())
                return "--db needs a path or a postgresql:// URI";
            // The URI may hold a password: the reason never quotes it.
            if (IsPostgresUri(*value) && !IsValidConnectionUri(std::string(*value)))
                return "--db: not a valid PostgreSQL connection URI";
            options.database = std::string(*value);
        } else if (flag == "--max-speed") {
            const auto speed = WholeNumber(*value, 1, 2147483647);
            if (!speed)
                return "--max-speed needs a whole number of at least 1";
            options.maxSpeed = static_cast<std::int32_t>(*speed);
        } else if (flag == "--rate-limit") {
            const auto limit = WholeNumber(*value, 0, 1000000);
            if (!limit)
                return "--rate-limit needs a whole number of at least 0";
            options.rateLimit = static_cast<int>(*limit);
        } else if (flag == "--max-connections") {
            const auto connections = WholeNumber(*value, 1, 10000000);
            if (!connections)
                return "--max-connections needs a whole number of at least 1";
            options.maxConnections = static_cast<int>(*connections);
        } else if (flag == "--max-connections-per-address") {
            const auto connections = WholeNumber(*value, 0, 10000000);
            if (!connections)
                return "--max-connections-per-address needs a whole number of at least 0";
            options.maxConnectionsPerAddress = static_cast<int>(*connections);
        } else {
            const auto seconds = WholeNumber(*value, 1, 3600);
            if (!seconds)
                return "--timeout needs a number of seconds from 1 to 3600";
            options.timeoutSeconds = static_cast<int>(*seconds);
        }
    }
    return options;
}
