#include "server/service/Service.h"

#include "server/http/Listener.h"
#include "server/http/ListeningSockets.h"
#include "server/log/Log.h"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

constexpr auto SweepInterval = std::chrono::seconds(10);

StoreAccess Access(const Options& options)
{
    return options.readOnly ? StoreAccess::ReadOnly : StoreAccess::ReadWrite;
}

const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// SIGHUP: an operator's habitual reload. Nothing of the service is read
// again while it runs (its flags and its database are taken at start, its
// log is stderr), so it is said and nothing changes.
void OnHangUp(net::signal_set& hangUp, const std::atomic<bool>& stopping)
{
    hangUp.async_wait([&hangUp, &stopping](beast::error_code error, int) {
        if (error || stopping)
            return;
        LogMessage("SIGHUP: nothing to reload, the service goes on (new flags take effect at a "
                   "restart)");
        OnHangUp(hangUp, stopping);
    });
}

} // namespace

Service::Loop::Loop(PublishedBoard& table, ScoreWriter& writer, RateLimiter& rateLimiter,
                    ConnectionCounts& connections, EdgeContext& edge, const Options& options)
    : context{table,
              writer,
              rateLimiter,
              connections,
              sessions,
              options.maxSpeed,
              std::chrono::seconds(options.timeoutSeconds),
              edge}
{
}

Service::Service(const Options& options, const std::string& database, unsigned threads,
                 const std::vector<int>& passedSockets)
    : table_([this] { writer_.TableWanted(); }),
      keeper_(table_, [] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      writer_(OpenScoreStore(database, Access(options)),
              PageUpkeep{[this](ScoreStore& store) { keeper_.Reload(store); },
                         [this](ScoreStore& store) { keeper_.Update(store); },
                         [this] { return keeper_.SecondsToRollover(); }}),
      rateLimiter_(options.rateLimit),
      connections_(static_cast<std::size_t>(options.maxConnections),
                   static_cast<std::size_t>(options.maxConnectionsPerAddress)),
      edge_(EdgeSettings{options.proxyFrom, options.metricsFrom,
                         static_cast<std::size_t>(options.maxRequestsPerConnection),
                         std::chrono::seconds(options.maxConnectionSeconds)},
            writer_, rateLimiter_)
{
    threads = std::max(threads, 1u);
    std::vector<net::io_context*> ios;
    for (unsigned i = 0; i < threads; ++i) {
        loops_.push_back(
            std::make_unique<Loop>(table_, writer_, rateLimiter_, connections_, edge_, options));
        ios.push_back(&loops_.back()->io);
    }
    const auto listenOn = [this](std::vector<tcp::acceptor> acceptors) {
        for (std::size_t i = 0; i < loops_.size(); ++i)
            loops_[i]->listeners.push_back(
                std::make_shared<Listener>(std::move(acceptors[i]), loops_[i]->context));
    };
    for (const int socket : passedSockets)
        listenOn(AdoptListeningSocket(ios, socket));
    if (passedSockets.empty())
        listenOn(BindListeningSockets(
            ios, tcp::endpoint(net::ip::make_address(options.listenAddress), options.listenPort)));
}

Service::~Service()
{
    // Scores still queued (the loops ended early, on an exception) are
    // answered while the io_contexts their answers go to still exist.
    writer_.Stop();
}

std::string Service::DatabaseDescription() const
{
    return writer_.StoreDescription();
}

std::vector<tcp::endpoint> Service::LocalEndpoints() const
{
    std::vector<tcp::endpoint> endpoints;
    for (const auto& listener : loops_.front()->listeners)
        endpoints.push_back(listener->LocalEndpoint());
    return endpoints;
}

void Service::WatchdogLater(net::steady_timer& timer, std::chrono::microseconds interval)
{
    timer.expires_after(interval / 2);
    timer.async_wait([this, &timer, interval](beast::error_code error) {
        if (error)
            return;
        notifier_.Watchdog();
        WatchdogLater(timer, interval);
    });
}

void Service::SweepLater(net::steady_timer& sweep)
{
    sweep.expires_after(SweepInterval);
    sweep.async_wait([this, &sweep](beast::error_code error) {
        if (error)
            return;
        rateLimiter_.Sweep();
        SweepLater(sweep);
    });
}

void Service::StopLoops()
{
    for (const auto& loop : loops_)
        loop->io.stop();
}

void Service::Run()
{
    // The signals and the sweep are the first loop's; nothing else is.
    net::io_context& first = loops_.front()->io;
    net::steady_timer sweep(first);
    net::steady_timer watchdog(first);
    // Caught until the end, so that a hang-up during the drain ends nothing
    // either. The first loop runs on one thread: its handlers never overlap.
    net::signal_set hangUp(first, SIGHUP);
    std::atomic<bool> stopping{false};
    OnHangUp(hangUp, stopping);
    net::signal_set signals(first, SIGINT, SIGTERM);
    signals.async_wait([this, &signals, &sweep, &watchdog, &hangUp,
                        &stopping](beast::error_code error, int signal) {
        if (error)
            return;
        // The signals get their default action back: a second one ends the
        // process at once. Scores answered 200 are on disk already.
        signals.clear();
        stopping = true;
        hangUp.cancel();
        watchdog.cancel();
        notifier_.Stopping();
        LogMessage(std::string("stopping on ") + SignalName(signal) +
                   ": finishing the open requests");
        sweep.cancel();
        for (const auto& loop : loops_) {
            for (const auto& listener : loop->listeners)
                listener->Stop();
            loop->sessions.DrainAll();
        }
    });
    for (const auto& loop : loops_) {
        for (const auto& listener : loop->listeners)
            listener->Start();
    }
    SweepLater(sweep);
    if (const auto interval = notifier_.WatchdogInterval()) {
        notifier_.Watchdog();
        WatchdogLater(watchdog, *interval);
    }
    notifier_.Ready();

    // An exception out of any loop stops them all (nothing else would end
    // them), and is thrown on once every thread has returned.
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto runLoop = [this, &failureMutex, &failure](net::io_context& io) {
        try {
            io.run();
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            StopLoops();
        }
    };
    {
        // Each io.run() returns once its listener is closed and every one of
        // its connections has ended, including adds still waiting for the
        // writer. The first loop runs on this thread.
        std::vector<std::jthread> workers;
        try {
            for (std::size_t i = 1; i < loops_.size(); ++i)
                workers.emplace_back(runLoop, std::ref(loops_[i]->io));
        } catch (...) { // e.g. no thread to be had under a process limit
            StopLoops();
            throw;
        }
        runLoop(first);
    }
    if (failure)
        std::rethrow_exception(failure);
}
