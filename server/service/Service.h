#pragma once

#include "server/http/ConnectionCounts.h"
#include "server/http/EdgeContext.h"
#include "server/http/Http.h"
#include "server/http/RateLimiter.h"
#include "server/http/ServiceContext.h"
#include "server/http/SessionRegistry.h"
#include "server/pages/BoardKeeper.h"
#include "server/pages/PublishedBoard.h"
#include "server/service/Options.h"
#include "server/service/SystemdNotify.h"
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
    // Opens the database (a file path or a PostgreSQL URI) and binds, or
    // takes `passedSockets` (listening already, from the service manager) in
    // place of --listen; throws when either fails. Runs `threads` network
    // threads (see NetworkThreads()); each accepts on every passed socket.
    Service(const Options& options, const std::string& database, unsigned threads,
            const std::vector<int>& passedSockets = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Where it listens: one endpoint per passed socket, else the --listen one.
    std::vector<tcp::endpoint> LocalEndpoints() const;
    // Where the scores are, without any password.
    std::string DatabaseDescription() const;

    // Serves until SIGTERM or SIGINT, then answers the requests already read
    // and closes every other connection within a second; a second signal
    // ends the process at once. SIGHUP is logged and changes nothing. Tells
    // the service manager when it is ready, when it stops and, if it asks,
    // that it is alive (SystemdNotifier). Throws what a loop threw, or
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
        std::vector<std::shared_ptr<Listener>> listeners;
    };

    // Has the rate limiter forget quiet clients every few seconds, so that
    // their memory is given back even when no add comes.
    void SweepLater(net::steady_timer& sweep);
    void StopLoops();
    // WATCHDOG=1 at half the interval the manager asks for, from the first
    // loop: a loop that stops turning stops the messages.
    void WatchdogLater(net::steady_timer& timer, std::chrono::microseconds interval);

    // Declared in the order they must be built; destroyed in reverse, so the
    // connections go before what they use.
    PublishedBoard table_;
    BoardKeeper keeper_;
    ScoreWriter writer_;
    RateLimiter rateLimiter_;
    ConnectionCounts connections_;
    EdgeContext edge_;
    std::vector<std::unique_ptr<Loop>> loops_;
    SystemdNotifier notifier_;
};
