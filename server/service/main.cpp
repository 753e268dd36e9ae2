#include "server/http/RequestLog.h"
#include "server/service/FileLimit.h"
#include "server/service/ListenAddress.h"
#include "server/service/Options.h"
#include "server/service/Service.h"

#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    // A log reader that goes away (a pipe to `head`, a restarted collector)
    // must not end the service: its lines are then lost, nothing else.
    std::signal(SIGPIPE, SIG_IGN);
    const auto parsed = ParseOptions(argc, argv);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "quelvarin-highscores: %s\nTry --help.\n", problem->c_str());
        return 2;
    }
    Options options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quelvarin-highscores %s\n", QUELVARIN_VERSION);
        return 0;
    }

    SetLogFormat(options.logFormat);
    try {
        options.listenAddress = ListenAddressOf(options.listenAddress);
        const std::size_t fileLimit = RaiseOpenFileLimit();
        const auto asked = static_cast<std::size_t>(options.maxConnections);
        options.maxConnections = static_cast<int>(MaxConnectionsFor(asked, fileLimit));
        if (asked > static_cast<std::size_t>(options.maxConnections))
            std::fprintf(stderr,
                         "warning: --max-connections %zu is more than the open-file limit %zu "
                         "leaves room for; taking %d\n",
                         asked, fileLimit, options.maxConnections);
        Service service(options,
                        options.database.empty() ? DefaultDatabasePath() : options.database);
        const tcp::endpoint endpoint = service.LocalEndpoint();
        std::fprintf(stderr, "listening on %s, scores in %s\n",
                     (endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                 : endpoint.address().to_string())
                         .append(":" + std::to_string(endpoint.port()))
                         .c_str(),
                     service.DatabaseDescription().c_str());
        std::fprintf(stderr, "taking up to %d connections, %d per address (open-file limit %zu)\n",
                     options.maxConnections, options.maxConnectionsPerAddress, fileLimit);
        service.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelvarin-highscores: %s\n", error.what());
        return 1;
    }
    std::fputs("stopped\n", stderr);
    return 0;
}
