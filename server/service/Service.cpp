#include "server/service/Service.h"

#include "server/http/Listener.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

StoreAccess Access(const Options& options)
{
    return options.readOnly ? StoreAccess::ReadOnly : StoreAccess::ReadWrite;
}

// The processors this process may run on: one network thread each. Fewer
// than the machine has where the service is confined to some (a container's
// cpuset, taskset), which hardware_concurrency() does not see.
unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

Service::Service(const Options& options, const std::string& database,
                 const std::vector<int>& passedSockets)
    : table_([this] { writer_.TableWanted(); }),
      writer_(OpenScoreStore(database, Access(options)), PublishedBoard::Rows,
              [this](std::vector<RankedScore> rows) { table_.Publish(std::move(rows)); }),
      rateLimiter_(options.rateLimit),
      sessions_(static_cast<std::size_t>(options.maxConnections),
                static_cast<std::size_t>(options.maxConnectionsPerAddress)),
      context_{table_,    writer_,          rateLimiter_,
               sessions_, options.maxSpeed, std::chrono::seconds(options.timeoutSeconds)},
      notifier_()
{
    for (const int socket : passedSockets)
        listeners_.push_back(std::make_shared<Listener>(io_, socket, context_));
    if (listeners_.empty())
        listeners_.push_back(std::make_shared<Listener>(
            io_, tcp::endpoint(net::ip::make_address(options.listenAddress), options.listenPort),
            context_));
}

Service::~Service()
{
    // Scores still queued (the loops ended early, on an exception) are
    // answered while the io_context their answers go to still exists.
    writer_.Stop();
}

std::string Service::DatabaseDescription() const
{
    return writer_.StoreDescription();
}

std::vector<tcp::endpoint> Service::LocalEndpoints() const
{
    std::vector<tcp::endpoint> endpoints;
    for (const auto& listener : listeners_)
        endpoints.push_back(listener->LocalEndpoint());
    return endpoints;
}

namespace
{

const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Tells the manager it is alive at half the interval it asks for, from the
// network loop itself: a loop that stops turning stops the messages.
void WatchdogLater(net::steady_timer& timer, SystemdNotifier& notifier,
                   std::chrono::microseconds interval)
{
    timer.expires_after(interval / 2);
    timer.async_wait([&timer, &notifier, interval](beast::error_code error) {
        if (error)
            return;
        notifier.Watchdog();
        WatchdogLater(timer, notifier, interval);
    });
}

// SIGHUP: an operator's habitual reload. Nothing of the service is read
// again while it runs (its flags and its database are taken at start, its
// log is stderr), so it is said and nothing changes.
void OnHangUp(net::signal_set& hangUp, const std::atomic<bool>& stopping)
{
    hangUp.async_wait([&hangUp, &stopping](beast::error_code error, int) {
        if (error || stopping)
            return;
        std::fputs("SIGHUP: nothing to reload, the service goes on (new flags take effect at "
                   "a restart)\n",
                   stderr);
        OnHangUp(hangUp, stopping);
    });
}

} // namespace

void Service::Run()
{
    net::steady_timer watchdog(io_);
    // Caught until the end, so that a hang-up during the drain ends nothing either.
    // One strand for both sets: the stop's cancel never races a hang-up's re-arming.
    const auto signalStrand = net::make_strand(io_);
    net::signal_set hangUp(signalStrand, SIGHUP);
    std::atomic<bool> stopping{false};
    OnHangUp(hangUp, stopping);
    net::signal_set signals(signalStrand, SIGINT, SIGTERM);
    signals.async_wait([this, &signals, &hangUp, &stopping, &watchdog](beast::error_code error,
                                                                       int signal) {
        if (error)
            return;
        // The signals get their default action back: a second one ends the
        // process at once. Scores answered 200 are on disk already. A hang-up
        // still ends nothing.
        signals.clear();
        stopping = true;
        hangUp.cancel();
        watchdog.cancel();
        notifier_.Stopping();
        std::fprintf(stderr, "stopping on %s: finishing the open requests\n", SignalName(signal));
        for (const auto& listener : listeners_)
            listener->Stop();
        sessions_.DrainAll();
    });
    for (const auto& listener : listeners_)
        listener->Start();
    if (const auto interval = notifier_.WatchdogInterval()) {
        notifier_.Watchdog();
        WatchdogLater(watchdog, notifier_, *interval);
    }
    notifier_.Ready();

    // An exception out of any loop stops them all (nothing else would end
    // them), and is thrown on once every thread has returned.
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto runLoop = [this, &failureMutex, &failure] {
        try {
            io_.run();
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            io_.stop();
        }
    };
    {
        // io_.run() returns once the listener is closed and every connection
        // has ended, including adds still waiting for the writer.
        const unsigned threads = UsableProcessors();
        std::vector<std::jthread> workers;
        try {
            for (unsigned i = 1; i < threads; ++i)
                workers.emplace_back(runLoop);
        } catch (...) { // e.g. no thread to be had under a process limit
            io_.stop();
            throw;
        }
        runLoop();
    }
    if (failure)
        std::rethrow_exception(failure);
}
