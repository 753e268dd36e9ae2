#include "server/service/FileLimit.h"
#include "server/service/Options.h"
#include "server/service/Service.h"

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    const auto parsed = ParseOptions(argc, argv);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "quelvarin-highscores: %s\nTry --help.\n", problem->c_str());
        return 2;
    }
    Options options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quelvarin-highscores %s\n", QUELVARIN_VERSION);
        return 0;
    }

    try {
        const std::size_t fileLimit = RaiseOpenFileLimit();
        if (options.maxConnections == 0)
            options.maxConnections = static_cast<int>(DefaultMaxConnections(fileLimit));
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
