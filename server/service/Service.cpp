#include "server/service/Service.h"

#include "server/http/Listener.h"

#include <boost/asio/signal_set.hpp>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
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

Service::Service(const Options& options, const std::string& database)
    : table_([this] { writer_.TableWanted(); }),
      keeper_(table_, [] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      writer_(OpenScoreStore(database, Access(options)),
              PageUpkeep{[this](ScoreStore& store) { keeper_.Reload(store); },
                         [this](ScoreStore& store) { keeper_.Update(store); },
                         [this] { return keeper_.SecondsToRollover(); }}),
      rateLimiter_(options.rateLimit),
      sessions_(static_cast<std::size_t>(options.maxConnections),
                static_cast<std::size_t>(options.maxConnectionsPerAddress)),
      context_{table_,    writer_,          rateLimiter_,
               sessions_, options.maxSpeed, std::chrono::seconds(options.timeoutSeconds)},
      listener_(std::make_shared<Listener>(
          io_, tcp::endpoint(net::ip::make_address(options.listenAddress), options.listenPort),
          context_))
{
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

tcp::endpoint Service::LocalEndpoint() const
{
    return listener_->LocalEndpoint();
}

namespace
{

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "SIGTERM";
    }
}

} // namespace

void Service::Run()
{
    // SIGHUP too: the service has nothing to reopen (its log is stderr), and a
    // hang-up from a closing terminal or a supervisor must not lose answers.
    net::signal_set signals(io_, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([this, &signals](beast::error_code error, int signal) {
        if (error)
            return;
        // The signals get their default action back: a second one ends the
        // process at once. Scores answered 200 are on disk already.
        signals.clear();
        std::fprintf(stderr, "stopping on %s: finishing the open requests\n", SignalName(signal));
        listener_->Stop();
        sessions_.DrainAll();
    });
    listener_->Start();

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
