#include "server/service/Service.h"

#include "server/http/Listener.h"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

Service::Service(const Options& options, const std::string& database)
    : table_([this] { writer_.TableWanted(); }),
      writer_(OpenScoreStore(database), TablePageCache::Rows,
              [this](const std::vector<RankedScore>& rows) { table_.Publish(rows); }),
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

Service::~Service() = default;

std::string Service::DatabaseDescription() const
{
    return writer_.StoreDescription();
}

tcp::endpoint Service::LocalEndpoint() const
{
    return listener_->LocalEndpoint();
}

void Service::Run()
{
    net::signal_set signals(io_, SIGINT, SIGTERM);
    signals.async_wait([this, &signals](beast::error_code error, int) {
        if (error)
            return;
        // The signals get their default action back: a second one ends the
        // process at once. Scores answered 200 are on disk already.
        signals.clear();
        std::fputs("stopping: finishing the open requests\n", stderr);
        listener_->Stop();
        sessions_.DrainAll();
    });
    listener_->Start();

    // io_.run() returns once the listener is closed and every connection has
    // ended, including adds still waiting for the writer.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back([this] { io_.run(); });
    io_.run();
}
