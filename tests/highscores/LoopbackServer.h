#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

// A one-connection HTTP stand-in on 127.0.0.1 for the tests: it accepts one
// connection, records the raw bytes of the request (the head and as many body
// bytes as Content-Length names), then plays a scripted answer. Every wait of
// its thread is bounded, so a test never hangs on it.
struct TAnswerScript {
    // How the connection ends after the answer has been written.
    enum class TEnd {
        Hold,  // keep it open until the client closes it
        Close, // close it normally
        Reset, // abort it (RST)
    };
    std::string answer; // raw bytes written once the request has been read
    TEnd end = TEnd::Hold;
    bool answers = true;                // false: never write anything, hold until the client closes
    std::chrono::milliseconds delay{0}; // wait before answering
    // Write the answer in pieces of this many bytes, `trickle` apart (0: at once).
    std::size_t pieceSize = 0;
    std::chrono::milliseconds trickle{0};
    // Written again and again after the answer (`trickle` apart) until the
    // client goes away: a server that never ends its answer.
    std::string repeat{};
    // After finish(): how many bytes of `repeat` went out.
    std::size_t* repeated = nullptr;
};

class TLoopbackServer
{
public:
    // Listens on 127.0.0.1:`port` (0: a free one). Throws std::runtime_error
    // when it cannot listen there.
    explicit TLoopbackServer(TAnswerScript script, std::uint16_t port = 0);
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;
    ~TLoopbackServer();

    std::uint16_t port() const { return FPort; }
    // "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path = "/morvik/highscores.pl") const;

    // Waits (at most `limit`) until the connection is over and the thread has ended.
    bool finish(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // After finish(): the raw request bytes, whether a connection came, and
    // when the server had written its whole answer and ended the connection.
    const std::string& request() const { return FRequest; }
    bool connected() const { return FConnected; }
    std::chrono::steady_clock::time_point endedAt() const { return FEndedAt; }

private:
    void serve();
    bool waitReadable(int fd, std::chrono::milliseconds limit) const;

    TAnswerScript FScript;
    int FListen = -1;
    int FStopPipe[2] = {-1, -1};
    std::uint16_t FPort = 0;
    std::thread FThread;
    std::atomic<bool> FDone{false}; // set by the thread as it ends
    bool FJoined = false;
    // Written by the server thread, read after it was joined.
    std::string FRequest;
    bool FConnected = false;
    std::chrono::steady_clock::time_point FEndedAt;
};

// A port on 127.0.0.1 that nobody listens on (taken and given back at once).
std::uint16_t UnusedPort();
