// Benchmark driver for PostSynch.
//
//   bench_post cpu SECONDS      one post to a loopback server that accepts and never
//                               answers, with the whole-post deadline set to SECONDS;
//                               prints the GUI thread's processor time during the wait
//   bench_post late TRIALS      TRIALS posts answered after 50 to 450 ms; prints how
//                               long after the end of the job the wait returned
//   bench_post dialog SECONDS   the same post as `cpu`, sent by the real submission
//                               dialog (its spinner turning, the wait woken for each
//                               frame); prints the GUI thread's processor time and
//                               the spinner's frames a second
//   bench_post hostile NAME     one post (30 s deadline) to a server that sends the
//                               hostile answer NAME without end (`hostile list` names
//                               them); prints how the post failed and how long it took
//
// The GUI thread's figures come from /proc/thread-self/stat (utime + stime, in
// clock ticks) and from CLOCK_THREAD_CPUTIME_ID. The servers run on threads of
// their own, so their time is not counted as the GUI thread's.

#include "highscores/SubmitFrm.h"
#include "highscores/SynchHttp.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <numeric>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace
{

const std::string Body = "op=add&nick=abc&speed=300&time=4D14E24F3";

// A listening socket on a free loopback port; the benchmark ends when it cannot have one.
int ListenOnLoopback(std::uint16_t& port)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listening;
}

// A server on 127.0.0.1 for one connection: reads the request, waits `delay`
// (forever when negative, i.e. until the client goes), answers 200 and closes.
class TServer
{
public:
    explicit TServer(std::chrono::milliseconds delay) : FDelay(delay)
    {
        FListen = ListenOnLoopback(FPort);
        FThread = std::thread([this] { Serve(); });
    }
    ~TServer()
    {
        FThread.join();
        ::close(FListen);
    }
    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + "/morvik/highscores.pl";
    }

private:
    void Serve()
    {
        pollfd listening{FListen, POLLIN, 0};
        if (::poll(&listening, 1, 60'000) != 1)
            return;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos ||
               request.size() < request.find("\r\n\r\n") + 4 + Body.size()) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        pollfd peer{fd, POLLIN, 0};
        const int wait = FDelay.count() < 0 ? 60'000 : static_cast<int>(FDelay.count());
        // A readable socket here means the client closed it: stop waiting.
        if (::poll(&peer, 1, wait) == 0 && FDelay.count() >= 0) {
            const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
            (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    std::chrono::milliseconds FDelay;
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::thread FThread;
};

// A server on 127.0.0.1 for one connection: reads the request, writes `head`
// once and then `repeat` again and again, as fast as the client takes it,
// until the client goes away.
class THostileServer
{
public:
    THostileServer(std::string head, std::string repeat)
        : FHead(std::move(head)), FRepeat(std::move(repeat))
    {
        FListen = ListenOnLoopback(FPort);
        FThread = std::thread([this] { Serve(); });
    }
    ~THostileServer()
    {
        FThread.join();
        ::close(FListen);
    }
    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + "/morvik/highscores.pl";
    }
    std::size_t Sent() const { return FSent; }

private:
    void Serve()
    {
        pollfd listening{FListen, POLLIN, 0};
        if (::poll(&listening, 1, 60'000) != 1)
            return;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[4096];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos ||
               request.size() < request.find("\r\n\r\n") + 4 + Body.size()) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // A client that stops reading is given up after 35 s (past its deadline).
        const timeval sendLimit{35, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        std::string stream = FHead;
        while (!FRepeat.empty() && stream.size() < 65536)
            stream += FRepeat; // one send carries many repeats
        std::size_t at = 0;
        while (true) {
            const ssize_t sent = ::send(fd, stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            FSent += static_cast<std::size_t>(sent);
            at += static_cast<std::size_t>(sent);
            if (at == stream.size()) {
                if (FRepeat.empty())
                    break;
                // Whole repeats from here on, so the stream stays as it was meant.
                stream.clear();
                while (stream.size() < 65536)
                    stream += FRepeat;
                at = 0;
            }
        }
        ::close(fd);
    }

    std::string FHead;
    std::string FRepeat;
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::thread FThread;
    std::atomic<std::size_t> FSent{0};
};

struct THostile {
    const char* name;
    std::string head;
    std::string repeat;
};

std::vector<THostile> HostileAnswers()
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string page(4096, 'z');
    return {
        {"continue-flood", "", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"endless-header-line", "HTTP/1.1 200 OK\r\nX-Long: ", page},
        {"endless-header-fields", "HTTP/1.1 200 OK\r\n", "X-Field: value\r\n"},
        {"endless-chunk-extension", chunked + "5;name=", page},
        {"extension-in-every-chunk", chunked, "1;name=" + std::string(200, 'v') + "\r\nx\r\n"},
        {"endless-trailer-line", chunked + "3\r\nabc\r\n0\r\nX-Trailer: ", page},
        {"endless-trailer-fields", chunked + "3\r\nabc\r\n0\r\n", "X-Trailer: y\r\n"},
        {"endless-body", "HTTP/1.0 200 OK\r\n\r\n", page},
        {"endless-chunked-body", chunked, "1000\r\n" + page + "\r\n"},
    };
}

int Hostile(const std::string& name)
{
    for (const THostile& hostile : HostileAnswers()) {
        if (name == "list") {
            std::printf("%s\n", hostile.name);
            continue;
        }
        if (name != hostile.name)
            continue;
        THostileServer server(hostile.head, hostile.repeat);
        const auto start = Clock::now();
        const std::exception_ptr failure = PostSynch(server.Url(), Body, 100);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::string why = "succeeded";
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            why = e.what();
        }
        std::printf("%-26s failed_after_ms %7.1f  server_sent_kib %7zu  (%s)\n", hostile.name, ms,
                    server.Sent() / 1024, why.c_str());
        return failure && ms < 30'000 ? 0 : 1;
    }
    return name == "list" ? 0 : 2;
}

// utime + stime of the calling thread, in clock ticks, from /proc.
long long ThreadTicks()
{
    std::ifstream stat("/proc/thread-self/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    // Field 3 (state) is fields[0]; utime is field 14, stime field 15.
    return std::stoll(fields.at(11)) + std::stoll(fields.at(12));
}

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

int Cpu(int seconds)
{
    TServer server(std::chrono::milliseconds(-1));
    THttpPostOptions options;
    options.total = std::chrono::seconds(seconds);
    options.connect = std::min(options.connect, options.total);
    const long long ticks0 = ThreadTicks();
    const double cpu0 = ThreadCpuMs();
    const auto wall0 = Clock::now();
    PostSynch(server.Url(), Body, 100, options);
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    const double cpuMs = ThreadCpuMs() - cpu0;
    const double procMs = (ThreadTicks() - ticks0) * 1000.0 / sysconf(_SC_CLK_TCK);
    std::printf("wait_wall_ms %.0f\n", wallMs);
    std::printf("gui_thread_cpu_ms %.2f (CLOCK_THREAD_CPUTIME_ID)\n", cpuMs);
    std::printf("gui_thread_cpu_ms_proc %.0f (/proc/thread-self/stat utime+stime)\n", procMs);
    std::printf("gui_thread_cpu_percent %.3f (goal < 2)\n", 100.0 * cpuMs / wallMs);
    return 100.0 * cpuMs / wallMs < 2.0 ? 0 : 1;
}

// A post that notes when its job ended, just before the terminated flag is set.
class TTimedPost : public TSynchPost
{
public:
    TTimedPost(const std::string& url, const std::string& data)
    {
        FUrl = url;
        FData = data;
    }
    std::atomic<Clock::rep> FJobEnd{0};

protected:
    void DoWork() override
    {
        struct Stamp {
            std::atomic<Clock::rep>& end;
            ~Stamp() { end = Clock::now().time_since_epoch().count(); }
        } stamp{FJobEnd};
        TSynchPost::DoWork();
    }
};

int Late(int trials)
{
    constexpr int SleepMs = 100;
    std::mt19937 random(20050226);
    std::uniform_int_distribution<int> delay(50, 450);
    std::vector<double> late;
    for (int i = 0; i < trials; ++i) {
        TServer server(std::chrono::milliseconds(delay(random)));
        TTimedPost post(server.Url(), Body);
        // What PostSynch does with its worker: start it, then wait.
        post.Start();
        WaitSynch(post, SleepMs);
        const auto returned = Clock::now().time_since_epoch().count();
        post.WaitFor();
        late.push_back(std::chrono::duration<double, std::milli>(
                           Clock::duration(returned - post.FJobEnd.load()))
                           .count());
    }
    std::sort(late.begin(), late.end());
    const double mean = std::accumulate(late.begin(), late.end(), 0.0) / late.size();
    std::printf("trials %d, sleep %d ms\n", trials, SleepMs);
    std::printf("late_ms min %.1f mean %.1f median %.1f max %.1f (goal: max <= %d)\n", late.front(),
                mean, late[late.size() / 2], late.back(), SleepMs + 20);
    return late.back() <= SleepMs + 20 ? 0 : 1;
}

int Dialog(int seconds)
{
    TServer server(std::chrono::milliseconds(-1));
    THttpPostOptions options;
    options.total = std::chrono::seconds(seconds);
    options.connect = std::min(options.connect, options.total);
    TfrmSubmit dialog(TSubmitServices{SystemPlatform(), server.Url(),
                                      [options](const std::string& url, const std::string& body,
                                                int sleepMs, const TSynchWait& wait) {
                                          return PostSynch(url, body, sleepMs, options, wait);
                                      }},
                      nullptr);
    dialog.show();
    dialog.findChild<QLineEdit*>("edtNick")->setText("bench");
    int frames = 0;
    QObject::connect(dialog.findChild<QLabel*>("gifLoading")->movie(), &QMovie::frameChanged,
                     [&frames] { ++frames; });
    const double cpu0 = ThreadCpuMs();
    const auto wall0 = Clock::now();
    dialog.findChild<QPushButton*>("btnSubmit")->click(); // returns when the post is over
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    const double cpuMs = ThreadCpuMs() - cpu0;
    std::printf("wait_wall_ms %.0f\n", wallMs);
    std::printf("gui_thread_cpu_ms %.2f (CLOCK_THREAD_CPUTIME_ID)\n", cpuMs);
    std::printf("gui_thread_cpu_percent %.3f (goal < 2)\n", 100.0 * cpuMs / wallMs);
    std::printf("spinner_frames_per_second %.2f (goal 9 to 11)\n", frames * 1000.0 / wallMs);
    const double rate = frames * 1000.0 / wallMs;
    return 100.0 * cpuMs / wallMs < 2.0 && rate >= 9.0 && rate <= 11.0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "cpu" && count > 0)
        return Cpu(count);
    if (mode == "late" && count > 0)
        return Late(count);
    if (mode == "dialog" && count > 0)
        return Dialog(count);
    if (mode == "hostile" && argc > 2)
        return Hostile(argv[2]);
    std::fprintf(stderr,
                 "usage: %s cpu SECONDS | late TRIALS | dialog SECONDS | hostile NAME|list\n",
                 argv[0]);
    return 2;
}
