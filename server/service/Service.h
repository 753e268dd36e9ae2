#pragma once

#include "server/http/Http.h"
#include "server/http/RateLimiter.h"
#include "server/http/ServiceContext.h"
#include "server/http/SessionRegistry.h"
#include "server/pages/BoardKeeper.h"
#include "server/pages/TablePageCache.h"
#include "server/service/Options.h"
#include "server/store/ScoreWriter.h"

#include <memory>

class Listener;

// The whole service: the database, the shared state and the listening
// socket, run by one io_context on a thread per core.
class Service
{
public:
    // Opens the database (a file path or a PostgreSQL URI) and binds; throws
    // when either fails.
    Service(const Options& options, const std::string& database);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    tcp::endpoint LocalEndpoint() const;
    // Where the scores are, without any password.
    std::string DatabaseDescription() const;

    // Serves until SIGTERM, SIGINT or SIGHUP, then answers the requests
    // already read and closes every other connection within a second; a
    // second signal ends the process at once. Throws what a loop threw, or
    // std::system_error when a thread cannot be started, once every loop has
    // stopped.
    void Run();

private:
    // Declared in the order they must be built; destroyed in reverse, so the
    // connections go before what they use.
    TablePageCache table_;
    BoardKeeper keeper_;
    ScoreWriter writer_;
    RateLimiter rateLimiter_;
    SessionRegistry sessions_;
    ServiceContext context_;
    net::io_context io_;
    std::shared_ptr<Listener> listener_;
};
