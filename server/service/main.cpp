/*
 * Runs the service from flags to exit. The flags are parsed first, then the open-file limit is
 * raised, as the thread count and the connection cap are worked out from it, and only then is the
 * Service built and run. The exit status is 2 for wrong flags, 1 for an exception and 0 otherwise.
 */
#include "server/log/JsonLog.h"
#include "server/log/Log.h"
#include "server/service/FileLimit.h"
#include "server/service/ListenAddress.h"
#include "server/service/Options.h"
#include "server/service/Service.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char* argv[])
{
    // A log reader that goes away (a pipe to `head`, a restarted collector)
    // must not end the service: its lines are then lost, nothing else.
    std::signal(SIGPIPE, SIG_IGN);
    const auto parsed = ParseOptions(argc, argv);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        LogMessage("quelvarin-highscores: " + *problem);
        LogMessage("Try --help.");
        return 2;
    }
    // A copy, since parsed is const and the address and the connection cap are replaced below.
    Options options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quelvarin-highscores %s\n", QUELVARIN_VERSION);
        return 0;
    }

    // Before the first message of the start-up, so that those below are in the format asked for;
    // complaints about flags come too early for it.
    if (options.logFormat == LogFormat::Json)
        UseJsonLog();
    try {
        // Service hands this to make_address(), which throws on a host name, so the name has to
        // become an address first.
        options.listenAddress = ListenAddressOf(options.listenAddress);
        const std::size_t fileLimit = RaiseOpenFileLimit();
        const auto asked = static_cast<std::size_t>(options.maxConnections);
        const unsigned threads = NetworkThreads(fileLimit);
        // Settled before the Service is built, because its constructor passes the number on to the
        // connection counts.
        options.maxConnections = static_cast<int>(MaxConnectionsFor(asked, fileLimit, threads));
        // Without the flag, asked is 0 and this can't be true, so there is no warning.
        if (asked > static_cast<std::size_t>(options.maxConnections))
            LogMessage("warning: --max-connections " + std::to_string(asked) +
                       " is more than the open-file limit " + std::to_string(fileLimit) +
                       " leaves room for; taking " + std::to_string(options.maxConnections));
        Service service(
            options, options.database.empty() ? DefaultDatabasePath() : options.database, threads);
        const tcp::endpoint endpoint = service.LocalEndpoint();
        // Brackets keep the port apart from an IPv6 address: [::1]:8417.
        const std::string address = endpoint.address().is_v6()
                                        ? "[" + endpoint.address().to_string() + "]"
                                        : endpoint.address().to_string();
        LogMessage("listening on " + address + ":" + std::to_string(endpoint.port()) +
                   ", scores in " + service.DatabaseDescription());
        LogMessage("taking up to " + std::to_string(options.maxConnections) + " connections, " +
                   std::to_string(options.maxConnectionsPerAddress) +
                   " per address (open-file limit " + std::to_string(fileLimit) + ")");
        LogMessage("serving on " + std::to_string(threads) + " network thread(s)");
        // Blocks until a signal stops the service; what a loop threw arrives in the handler below.
        service.Run();
    } catch (const std::exception& error) {
        LogMessage(std::string("quelvarin-highscores: ") + error.what());
        return 1;
    }
    LogMessage("stopped");
    return 0;
}
