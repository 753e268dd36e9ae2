#pragma once

#include "server/http/ConnectionCounts.h"
#include "server/http/EdgeContext.h"
#include "server/http/Http.h"
#include "server/http/RateLimiter.h"
#include "server/http/ServiceContext.h"
#include "server/http/SessionRegistry.h"
#include "server/pages/PublishedBoard.h"
#include "server/service/Options.h"
#include "server/store/ScoreWriter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

class Listener;

// The whole service: the database, the shared state, and a network thread
// per core, each with an event loop and a listening socket of its own, so
// that the threads share nothing a request touches but the published page
// (which each reads without writing to it) and the log's file.
class Service
{
public:
    // Opens the database (a file path or a PostgreSQL URI) and binds; throws
    // when either fails. Runs `threads` network threads (see NetworkThreads()).
    Service(const Options& options, const std::string& database, unsigned threads);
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
    // One network thread's own: its event loop (which only that thread
    // runs), its connections and its listening socket.
    struct Loop {
        Loop(PublishedBoard& table, ScoreWriter& writer, RateLimiter& rateLimiter,
             ConnectionCounts& connections, EdgeContext& edge, const Options& options);
        SessionRegistry sessions;
        ServiceContext context;
        // After what its connections use: handlers it still holds when it
        // goes (the loops ended early) end their connections as it does.
        net::io_context io{1};
        std::shared_ptr<Listener> listener;
    };

    // Has the rate limiter forget quiet clients every few seconds, so that
    // their memory is given back even when no add comes.
    void SweepLater(net::steady_timer& sweep);
    void StopLoops();

    // Declared in the order they must be built; destroyed in reverse, so the
    // connections go before what they use.
    PublishedBoard table_;
    ScoreWriter writer_;
    RateLimiter rateLimiter_;
    ConnectionCounts connections_;
    EdgeContext edge_;
    std::vector<std::unique_ptr<Loop>> loops_;
};
