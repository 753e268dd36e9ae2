#include "server/service/Service.h"

#include "server/http/Listener.h"
#include "server/http/ListeningSockets.h"
#include "server/log/Log.h"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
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

Service::Service(const Options& options, const std::string& database, unsigned threads)
    : table_([this] { writer_.TableWanted(); }),
      writer_(OpenScoreStore(database, Access(options)), PublishedBoard::Rows,
              [this](std::vector<RankedScore> rows) { table_.Publish(std::move(rows)); }),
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
    std::vector<tcp::acceptor> acceptors = BindListeningSockets(
        ios, tcp::endpoint(net::ip::make_address(options.listenAddress), options.listenPort));
    for (std::size_t i = 0; i < loops_.size(); ++i)
        loops_[i]->listener =
            std::make_shared<Listener>(std::move(acceptors[i]), loops_[i]->context);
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

tcp::endpoint Service::LocalEndpoint() const
{
    return loops_.front()->listener->LocalEndpoint();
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
    // SIGHUP too: the service has nothing to reopen (its log is stderr), and a
    // hang-up from a closing terminal or a supervisor must not lose answers.
    net::signal_set signals(first, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([this, &signals, &sweep](beast::error_code error, int signal) {
        if (error)
            return;
        // The signals get their default action back: a second one ends the
        // process at once. Scores answered 200 are on disk already.
        signals.clear();
        LogMessage(std::string("stopping on ") + SignalName(signal) +
                   ": finishing the open requests");
        sweep.cancel();
        for (const auto& loop : loops_) {
            loop->listener->Stop();
            loop->sessions.DrainAll();
        }
    });
    for (const auto& loop : loops_)
        loop->listener->Start();
    SweepLater(sweep);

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
