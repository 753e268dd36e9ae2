// The soak's load and its samples. For SECONDS it keeps up, on one thread:
//   - readers: kept-alive connections from 127.0.0.1, two asking for the home
//     page, two for the table page, READ_RATE requests a second in all;
//   - adds: the program's post, each on a connection of its own from one of
//     4,000 addresses 127.1.x.y (so the rate limit lets them through),
//     ADD_RATE a second, at most 64 under way;
//   - a flood: kept-alive connections from 127.0.0.3 posting FLOOD_RATE adds
//     a second, nearly all refused with 429.
// Every 10 s it prints one row: the service's RSS and open files (from
// /proc/PID), the size of WAL_FILE ("-" for none), the p99 of the home page,
// the table page and the adds in that window, the worst page of each kind,
// and the answers counted. A request still under way at the end of a window
// counts with its age so far, so a stall shows in the window it happens in,
// not only once it ends; a reader held up counts the requests it would have
// sent meanwhile, each with what it would have waited.
//   soak PORT PID WAL_FILE SECONDS READ_RATE ADD_RATE FLOOD_RATE
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"

// Before Asio: 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using net::use_awaitable;

namespace
{

constexpr auto Window = std::chrono::seconds(10);
constexpr int MaxAddsUnderWay = 64;
constexpr int AddSources = 4000;

enum Kind { Home, Table, Add, Kinds };

// Latencies of one window, and the requests still under way.
struct Latencies {
    std::array<std::vector<double>, Kinds> done;
    std::array<std::list<Clock::time_point>, Kinds> underWay;

    std::list<Clock::time_point>::iterator Begin(Kind kind)
    {
        return underWay[kind].insert(underWay[kind].end(), Clock::now());
    }
    // A reader that waited stands for the requests it would have sent at its
    // pace meanwhile: each counts too, with what it would have waited.
    void End(Kind kind, std::list<Clock::time_point>::iterator started,
             Clock::duration pace = Clock::duration::zero())
    {
        const Clock::duration took = Clock::now() - *started;
        done[kind].push_back(Milliseconds(took));
        if (pace > Clock::duration::zero())
            for (Clock::duration missed = took - pace; missed > Clock::duration::zero();
                 missed -= pace)
                done[kind].push_back(Milliseconds(missed));
        underWay[kind].erase(started);
    }
    // The window's p99 and worst in ms, counting what is still under way with
    // its age; clears the window.
    std::pair<double, double> Take(Kind kind)
    {
        std::vector<double> all = std::exchange(done[kind], {});
        for (const auto started : underWay[kind])
            all.push_back(Milliseconds(Clock::now() - started));
        if (all.empty())
            return {0, 0};
        const std::size_t at = std::min(all.size() - 1, all.size() * 99 / 100);
        std::nth_element(all.begin(), all.begin() + static_cast<long>(at), all.end());
        return {all[at], *std::max_element(all.begin(), all.end())};
    }
    static double Milliseconds(Clock::duration duration)
    {
        return std::chrono::duration<double, std::milli>(duration).count();
    }
};

struct Counts {
    std::map<int, long> adds; // by status; 0: no answer
    long refused = 0;         // 429 to the flood
    long readErrors = 0;
};

struct Soak {
    net::io_context io;
    tcp::endpoint service;
    Latencies latencies;
    Counts counts;
    int addsUnderWay = 0;
    long nextAdd = 0;
    bool over = false;
};

// Sends `request` and reads one answer with a Content-Length; its status.
net::awaitable<int> Exchange(tcp::socket& socket, std::string& buffer, const std::string& request)
{
    co_await net::async_write(socket, net::buffer(request), use_awaitable);
    const std::size_t head = co_await net::async_read_until(socket, net::dynamic_buffer(buffer),
                                                            "\r\n\r\n", use_awaitable);
    std::string lower = buffer.substr(0, head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t field = lower.find("\r\ncontent-length:");
    const std::size_t length =
        field == std::string::npos ? 0 : std::strtoul(lower.c_str() + field + 17, nullptr, 10);
    if (buffer.size() < head + length)
        co_await net::async_read(socket, net::dynamic_buffer(buffer),
                                 net::transfer_exactly(head + length - buffer.size()),
                                 use_awaitable);
    const int status = buffer.size() > 12 ? std::atoi(buffer.c_str() + 9) : 0;
    buffer.erase(0, head + length);
    co_return status;
}

tcp::socket ConnectFrom(Soak& soak, const std::string& source)
{
    tcp::socket socket(soak.io, tcp::v4());
    socket.set_option(net::socket_base::reuse_address(true));
    socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
    return socket;
}

std::string AddRequest(long number, const char* version)
{
    const std::string nick = "soak" + std::to_string(number % 20000);
    const int speed = 1 + static_cast<int>(number % 997);
    const std::string body =
        ComposeSubmissionBody(nick, speed, ScrambleNick(nick, speed, [] { return 5; }));
    return std::string("POST /morvik/highscores.pl ") + version +
           "\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Waits until `next`, then moves it on by `every`.
net::awaitable<void> Pace(Clock::time_point& next, Clock::duration every)
{
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_at(next);
    co_await timer.async_wait(use_awaitable);
    // Behind after a stall: on at the pace from now, not a burst to catch up.
    next = std::max(next + every, Clock::now());
}

// One kept-alive connection asking for one page over and over; the home page
// and the table page each have connections of their own, so a stalled table
// page cannot hide how the home page is served meanwhile.
net::awaitable<void> Reader(Soak& soak, Kind kind, Clock::duration every)
{
    const std::string request =
        kind == Home ? "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
                     : "GET /morvik/highscores.pl?op=show HTTP/1.1\r\nHost: x\r\n\r\n";
    Clock::time_point next = Clock::now();
    while (!soak.over) {
        try {
            tcp::socket socket = ConnectFrom(soak, "127.0.0.1");
            co_await socket.async_connect(soak.service, use_awaitable);
            std::string buffer;
            while (!soak.over) {
                co_await Pace(next, every);
                const auto started = soak.latencies.Begin(kind);
                try {
                    const int status = co_await Exchange(socket, buffer, request);
                    soak.latencies.End(kind, started, every);
                    if (status != 200)
                        ++soak.counts.readErrors;
                } catch (...) {
                    soak.latencies.End(kind, started);
                    throw;
                }
            }
        } catch (const boost::system::system_error&) {
            ++soak.counts.readErrors;
        }
    }
}

net::awaitable<void> OneAdd(Soak& soak, long number)
{
    const auto started = soak.latencies.Begin(Add);
    int status = 0;
    try {
        tcp::socket socket =
            ConnectFrom(soak, "127.1." + std::to_string(number % AddSources / 250) + "." +
                                  std::to_string(number % 250 + 1));
        co_await socket.async_connect(soak.service, use_awaitable);
        std::string buffer;
        status = co_await Exchange(socket, buffer, AddRequest(number, "HTTP/1.0"));
    } catch (const boost::system::system_error&) {
    }
    soak.latencies.End(Add, started);
    ++soak.counts.adds[status];
    --soak.addsUnderWay;
}

net::awaitable<void> Adds(Soak& soak, Clock::duration every)
{
    Clock::time_point next = Clock::now();
    while (!soak.over) {
        co_await Pace(next, every);
        if (soak.addsUnderWay >= MaxAddsUnderWay)
            continue; // the service is behind: this add is not sent at all
        ++soak.addsUnderWay;
        net::co_spawn(soak.io, OneAdd(soak, soak.nextAdd++), net::detached);
    }
}

net::awaitable<void> Flood(Soak& soak, Clock::duration every)
{
    Clock::time_point next = Clock::now();
    long number = 0;
    while (!soak.over) {
        try {
            tcp::socket socket = ConnectFrom(soak, "127.0.0.3");
            co_await socket.async_connect(soak.service, use_awaitable);
            std::string buffer;
            while (!soak.over) {
                co_await Pace(next, every);
                if (co_await Exchange(socket, buffer, AddRequest(number++, "HTTP/1.1")) == 429)
                    ++soak.counts.refused;
            }
        } catch (const boost::system::system_error&) {
        }
    }
}

long ProcField(const std::string& pid, const std::string& name)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

long OpenFiles(const std::string& pid)
{
    std::error_code error;
    long files = 0;
    for (std::filesystem::directory_iterator it("/proc/" + pid + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++files;
    return error ? -1 : files;
}

std::string WalMiB(const std::string& wal)
{
    if (wal == "-")
        return "-";
    std::error_code error;
    const auto bytes = std::filesystem::file_size(wal, error);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", error ? 0.0 : static_cast<double>(bytes) / 1048576);
    return text;
}

net::awaitable<void> Sampler(Soak& soak, std::string pid, std::string wal, int seconds)
{
    std::printf("#%4s %8s %5s %8s %9s %10s %9s %9s %10s %7s %6s %6s %7s %6s\n", "t_s", "rss_MiB",
                "fds", "wal_MiB", "home_p99", "table_p99", "add_p99", "home_max", "table_max",
                "add200", "add503", "addElse", "flood429", "rdErr");
    net::steady_timer timer(co_await net::this_coro::executor);
    auto next = Clock::now();
    for (int t = 10; t <= seconds; t += 10) {
        next += Window;
        timer.expires_at(next);
        co_await timer.async_wait(use_awaitable);
        Counts counts = std::exchange(soak.counts, {});
        long otherAdds = 0;
        for (const auto& [status, count] : counts.adds)
            otherAdds += status == 200 || status == 503 ? 0 : count;
        const auto [homeP99, homeMax] = soak.latencies.Take(Home);
        const auto [tableP99, tableMax] = soak.latencies.Take(Table);
        const double addP99 = soak.latencies.Take(Add).first;
        std::printf("%5d %8.1f %5ld %8s %9.1f %10.1f %9.1f %9.1f %10.1f %7ld %6ld %6ld %7ld %6ld\n",
                    t, static_cast<double>(ProcField(pid, "VmRSS")) / 1024, OpenFiles(pid),
                    WalMiB(wal).c_str(), homeP99, tableP99, addP99, homeMax, tableMax,
                    counts.adds[200], counts.adds[503], otherAdds, counts.refused,
                    counts.readErrors);
        std::fflush(stdout);
    }
    soak.over = true;
    soak.io.stop();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: soak PORT PID WAL_FILE SECONDS READ_RATE ADD_RATE FLOOD_RATE\n");
        return 2;
    }
    Soak soak;
    soak.service = tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(std::atoi(argv[1])));
    const int seconds = std::atoi(argv[4]);
    const auto every = [](const char* rate) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(1.0, std::atof(rate))));
    };
    // Four readers share the read rate: two on the home page, two on the table page.
    for (int i = 0; i < 4; ++i)
        net::co_spawn(soak.io, Reader(soak, i % 2 == 0 ? Home : Table, every(argv[5]) * 4),
                      net::detached);
    net::co_spawn(soak.io, Adds(soak, every(argv[6])), net::detached);
    // Two flood connections share the flood rate.
    for (int i = 0; i < 2; ++i)
        net::co_spawn(soak.io, Flood(soak, every(argv[7]) * 2), net::detached);
    net::co_spawn(soak.io, Sampler(soak, argv[2], argv[3], seconds), net::detached);
    soak.io.run();
    return 0;
}
