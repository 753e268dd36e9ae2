/*
 * Turns the command line into an Options, or into a one-line reason why it is wrong. Flags() is
 * the one table behind both the parsing and the help text. Boost splits the words into flags and
 * hands each value on as plain text; Take() then checks it and stores it. ParseOptions() stops at
 * the first problem. A new flag that takes a value needs an entry in Flags() and a branch in
 * Take(), which passes over a name it has no branch for.
 */
#include "server/service/Options.h"

#include "protocol/Script.h"
#include "server/store/PostgresUri.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace po = boost::program_options;

namespace
{

// The whole of the text as a decimal number from low to high, both included, or nothing. Callers
// cast the result to a narrower type without a further check, so the bounds they pass must fit
// that type.
std::optional<long> WholeNumber(std::string_view text, long low, long high)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error covers an empty text, a leading space or '+', and a number too large for a long.
    // The end covers a tail: "10s" parses as 10 but stops at the s.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Writes to options only once both halves are good, so a false leaves it as it was.
bool ParseListen(std::string_view text, Options& options)
{
    // The last colon, since an IPv6 host has colons of its own: "[::1]:8417" splits into "[::1]"
    // and "8417".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = text.substr(0, colon);
    // The brackets go because make_address(), which the listen address ends up in, takes the bare
    // form. The size test comes first, as front() needs a view that is not empty; "[]" becomes
    // empty and is refused below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = WholeNumber(text.substr(colon + 1), 0, 65535);
    if (host.empty() || !port)
        return false;
    options.listenAddress = std::string(host);
    options.listenPort = static_cast<std::uint16_t>(*port);
    return true;
}

// Built anew at each call. The defaults named in the texts are words only: the values that count
// are the initializers in Options, and the two must be changed together.
po::options_description Flags()
{
    // Descriptions from column 26, within 80; a longer flag gets a line of its own.
    po::options_description flags(80, 54);
    // Every value stays a string, so that Boost converts nothing and the ranges and their messages
    // are left to Take(). The name is just the placeholder the help shows.
    const auto value = [](const char* name) { return po::value<std::string>()->value_name(name); };
    auto add = flags.add_options();
    add("listen", value("HOST:PORT"),
        "where to listen (default 127.0.0.1:8417; IPv6 as [::1]:8417; port 0 picks "
        "a free one); a host name listens on the first address it resolves to");
    add("db", value("PATH|URI"),
        "the score database: an SQLite file (default "
        "$XDG_DATA_HOME/quelvarin/highscores.sqlite, or "
        "~/.local/share/quelvarin/highscores.sqlite), or a PostgreSQL database "
        "shared by several instances, as postgresql://USER@HOST:PORT/DBNAME (the PG* "
        "environment variables fill in what it leaves out; keep the password in "
        "PGPASSWORD or ~/.pgpass)");
    add("max-speed", value("N"), "the fastest speed taken, in dpm (default 1000)");
    add("rate-limit", value("N"), "adds a minute taken from one address (default 30; 0: no limit)");
    add("timeout", value("SECONDS"),
        "time a client has to send a whole request, and to start the next one on a "
        "kept-alive connection (default 10)");
    add("max-connections", value("N"),
        "connections open at once (default, and at most: the open-file limit, raised "
        "to its hard limit, less 64, or 16 and 4 per network thread where that is more)");
    add("max-connections-per-address", value("N"),
        "connections open at once from one IPv4 address or IPv6 /64 (default 64; 0: "
        "no cap)");
    add("proxy-from", value("CIDR"),
        "a proxy trusted to name the real client, by PROXY protocol v1 or v2 or by "
        "X-Forwarded-For or Forwarded (an address or ADDRESS/BITS; may be given "
        "again); from any other peer these are not believed, and a PROXY header "
        "is refused");
    add("metrics-from", value("CIDR"),
        "peers that may read /metrics besides loopback (may be given again)");
    add("log-format", value("text|json"),
        "a line of text per request (default), or one JSON object per line");
    add("max-requests-per-connection", value("N"),
        "requests answered on one connection before it is closed (default 1000; 0: "
        "no cap)");
    add("max-connection-age", value("SECONDS"),
        "a connection is closed after its answer once it is this old (default 600; "
        "0: no cap)");
    // No value() here or on the next two: these flags stand alone, and ParseOptions() handles them
    // before it would call Take().
    add("read-only", "serve the table of a database the service may not or should not write;"
                     " every add gets 503");
    // Both spellings arrive in ParseOptions() under the key "help".
    add("help,h", "show this text");
    add("version", "show the version");
    return flags;
}

// Takes one flag's value; the reason when it is wrong.
std::optional<std::string> Take(const std::string& flag, std::string_view value, Options& options)
{
    // Each branch checks before it stores, so a refused value leaves options untouched.
    if (flag == "listen") {
        if (!ParseListen(value, options))
            return "--listen needs HOST:PORT, got " + std::string(value);
    } else if (flag == "db") {
        // An empty Options::database stands for the default path, so an empty value taken here
        // would quietly open that file instead.
        if (value.empty())
            return "--db needs a path or a postgresql:// URI";
        // The URI may hold a password: the reason never quotes it.
        if (IsPostgresUri(value) && !IsValidPostgresUri(std::string(value)))
            return "--db: not a valid PostgreSQL connection URI";
        // Whatever is not a PostgreSQL URI is taken as a file path, with no check here that it can
        // be opened.
        options.database = std::string(value);
    } else if (flag == "max-speed") {
        // The upper bound is the largest std::int32_t, so the cast below keeps the value.
        const auto speed = WholeNumber(value, 1, 2147483647);
        if (!speed)
            return "--max-speed needs a whole number of at least 1";
        options.maxSpeed = static_cast<std::int32_t>(*speed);
    } else if (flag == "rate-limit") {
        const auto limit = WholeNumber(value, 0, 1000000);
        if (!limit)
            return "--rate-limit needs a whole number of at least 0";
        options.rateLimit = static_cast<int>(*limit);
    } else if (flag == "timeout") {
        // Unlike the caps, this one has no 0 for "none": the shortest wait is a second, the
        // longest an hour.
        const auto seconds = WholeNumber(value, 1, 3600);
        if (!seconds)
            return "--timeout needs a number of seconds from 1 to 3600";
        options.timeoutSeconds = static_cast<int>(*seconds);
    } else if (flag == "max-connections") {
        // 0 is refused because Options::maxConnections uses it for "not given", where the
        // open-file limit decides.
        const auto connections = WholeNumber(value, 1, 10000000);
        if (!connections)
            return "--max-connections needs a whole number of at least 1";
        options.maxConnections = static_cast<int>(*connections);
    } else if (flag == "proxy-from" || flag == "metrics-from") {
        // These two flags add to a list, so giving one again keeps the earlier ranges; for the
        // other flags the last value replaces the one before.
        const auto range = ParseAddressRange(value);
        if (!range)
            return "--" + flag + " needs an address or ADDRESS/BITS (e.g. 10.0.0.0/8), got " +
                   std::string(value);
        (flag == "proxy-from" ? options.proxyFrom : options.metricsFrom).push_back(*range);
    } else if (flag == "log-format") {
        if (value == "text")
            options.logFormat = LogFormat::Text;
        else if (value == "json")
            options.logFormat = LogFormat::Json;
        else
            return "--log-format needs text or json, got " + std::string(value);
    } else if (flag == "max-requests-per-connection") {
        const auto requests = WholeNumber(value, 0, 100000000);
        if (!requests)
            return "--max-requests-per-connection needs a whole number of at least 0";
        options.maxRequestsPerConnection = static_cast<int>(*requests);
    } else if (flag == "max-connection-age") {
        // The bound is a year, 31536000 seconds, which fits an int.
        const auto seconds = WholeNumber(value, 0, 86400 * 365);
        if (!seconds)
            return "--max-connection-age needs a number of seconds of at least 0";
        options.maxConnectionSeconds = static_cast<int>(*seconds);
    } else if (flag == "max-connections-per-address") {
        const auto connections = WholeNumber(value, 0, 10000000);
        if (!connections)
            return "--max-connections-per-address needs a whole number of at least 0";
        options.maxConnectionsPerAddress = static_cast<int>(*connections);
    }
    return std::nullopt;
}

} // namespace

std::string DefaultDatabasePath()
{
    // A relative or empty XDG_DATA_HOME counts as unset. With /data the result is
    // /data/quelvarin/highscores.sqlite.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else {
        // With no HOME either, the path starts at "." and so depends on the directory the service
        // is started in.
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/share";
    }
    return base + "/quelvarin/highscores.sqlite";
}

std::variant<Options, std::string> ParseOptions(int argc, const char* const argv[])
{
    namespace style = po::command_line_style;
    // Long flags as --flag VALUE or --flag=VALUE, and -h; never an abbreviation.
    constexpr int Style = style::allow_long | style::long_allow_adjacent | style::long_allow_next |
                          style::allow_short | style::allow_dash_for_short |
                          style::short_allow_next;
    // Declared outside the try so that the loop below can read it; the null description is
    // replaced by the parser's result.
    po::parsed_options parsed(nullptr);
    try {
        // The result keeps a pointer to the temporary Flags(), which is gone after this statement:
        // read only parsed.options from here on. Unregistered flags are let through so that the
        // loop below can word their refusal.
        parsed = po::command_line_parser(argc, argv)
                     .options(Flags())
                     .style(Style)
                     .allow_unregistered()
                     .run();
    } catch (const po::invalid_command_line_syntax& error) {
        // A flag that ends the command line without its value, such as a last --db.
        if (error.kind() == po::invalid_command_line_syntax::missing_parameter)
            return error.get_option_name() + " needs a value";
        if (error.kind() == po::invalid_command_line_syntax::empty_adjacent_parameter) {
            // --flag= : what the flag says of an empty value.
            Options ignored;
            // The name comes with its dashes, while Take() compares bare ones: "--listen" is
            // passed as "listen", and the answer is the same as for an empty value given as a
            // separate word.
            const std::string flag = error.get_option_name();
            if (auto problem = Take(flag.substr(flag.find_first_not_of('-')), "", ignored))
                return *problem;
            return flag + " needs a value";
        }
        // A value tied to a flag that stands alone, as in --read-only=yes.
        if (error.kind() == po::invalid_command_line_syntax::extra_parameter)
            return error.get_option_name() + " takes no value";
        return error.what();
    } catch (const po::error& error) {
        // This catches the base class, so it has to stay below the handler for syntax errors.
        return error.what();
    }

    // In the order given: a flag given twice takes its last value.
    Options options;
    for (const po::option& flag : parsed.options) {
        // An empty key marks a word that belongs to no flag, such as a stray file name; it is
        // refused like an unknown flag.
        if (flag.unregistered || flag.string_key.empty())
            return "unknown option " + flag.original_tokens.front();
        // Help does not end the loop: a wrong flag after it is still reported. Flags without a
        // value must be matched before Take() is reached, because front() needs a value to be
        // there.
        if (flag.string_key == "help")
            options.help = true;
        else if (flag.string_key == "version")
            options.version = true;
        else if (flag.string_key == "read-only")
            options.readOnly = true;
        else if (auto problem = Take(flag.string_key, flag.value.front(), options))
            return *problem;
    }
    return options;
}

std::string UsageText()
{
    // Printed to a string first, so that its lines can be trimmed one by one.
    std::ostringstream flags;
    flags << Flags();
    std::string text = "Usage: quelvarin-highscores [options]\n"
                       "The Quelvarin highscore service: takes the scores the program posts to\n" +
                       std::string(ScriptPath) + " and shows the table at " +
                       std::string(ScriptPath) + std::string(TablePageQuery) + ".\n\n";
    // Without the space the wrapping leaves at the end of a line.
    std::string line;
    // For a line of spaces alone the search gives npos, and npos + 1 wraps to 0: the line is kept,
    // but empty.
    for (std::istringstream lines(flags.str()); std::getline(lines, line);)
        text += line.substr(0, line.find_last_not_of(' ') + 1) + '\n';
    return text;
}
