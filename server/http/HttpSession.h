#pragma once

#include "server/http/ClientAddress.h"
#include "server/http/Drainable.h"
#include "server/http/Http.h"
#include "server/http/ServiceContext.h"
#include "server/store/ScoreWriter.h"

#include "server/store/ScoreWriter.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// One client connection: reads requests one after another, each within the
// time-out and the size limits, answers each, and closes on any error. Every
// part of a request it reads counts against one read buffer of a fixed size,
// and a request framed in a way that two readers could take apart differently
// is refused. It reads the next request only once the answer to the last one
// is written, so a client that does not read its answers stops being read.
// From a peer trusted to (--proxy-from) it first takes a PROXY protocol
// header naming the real client, and believes X-Forwarded-For or Forwarded;
// from any other peer a PROXY header closes the connection.
class HttpSession : public std::enable_shared_from_this<HttpSession>, public Drainable
{
public:
    // The connection has been admitted by context.connections under client.key
    // (an empty key for a trusted proxy: not capped per address); `socket`
    // runs on the io_context of this thread, which no other thread runs.
    HttpSession(tcp::socket&& socket, ClientAddress client, ServiceContext& context);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void Start();

    // The service is stopping: a request already read is answered (a score
    // once it is stored); anything else the connection is doing, waiting,
    // reading or writing, is cut off after a short grace.
    void Drain() override;

    // When the connection began to wait for its next request, kept alive
    // after an answer (steady-clock nanoseconds), or 0 while it does anything
    // else. Any thread may ask.
    std::int64_t IdleSince() const override { return idleSince_.load(std::memory_order_relaxed); }
    // Claims the connection idle since `since` for closing: false when it has
    // begun anything else since, or another claim came first.
    bool ClaimIdle(std::int64_t since) override
    {
        return idleSince_.compare_exchange_strong(since, -1, std::memory_order_relaxed);
    }
    // Closes a claimed connection to make room for another, unless a request
    // has begun on it meanwhile; any thread may call it.
    void CloseIdle() override;

private:
    void ReadProxyHeader();
    // Closes without an answer, with a log line saying why.
    void Refuse(std::string_view reason);
    void ReadRequest();
    void ReadHead();
    void OnChunkHeader(std::uint64_t size, std::string_view extensions, beast::error_code& error);
    void OnHeader(beast::error_code error, std::size_t bytes);
    void ReadBody();
    void OnRead(beast::error_code error, std::size_t bytes);
    void Answer(Response response, bool log = true, const std::string& logNote = {});
    // A page whose scores the writer must read first, within ReadDeadline.
    void ReadThenAnswer(ScoreWriter::ReadJob read);
    void AnswerRead(StoreOutcome read);
    void OnWrite(bool close, beast::error_code error, std::size_t bytes);
    void Close();
    // Whether the connection has served its requests or outlived its age.
    bool Spent() const;
    void CountAnswer(unsigned status);

    beast::tcp_stream stream_;
    net::steady_timer drainGrace_;
    net::steady_timer readDeadline_;
    ServiceContext& context_;
    ClientAddress client_;           // the connection's client (a PROXY header may name it)
    net::ip::address clientAddress_; // the same, as an address
    std::string countedKey_;         // what the connection counts under
    ClientAddress requestClient_;    // this request's, behind a trusted proxy too
    bool proxied_ = false;           // a PROXY header was taken
    std::size_t requests_ = 0;
    std::size_t lineEndsScanned_ = 0; // bytes of buffer_ known to hold no bare LF
    const std::chrono::steady_clock::time_point born_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point requestStart_{};
    std::optional<StoreOutcome> stored_;     // what the writer made of this request's score
    std::atomic<std::int64_t> idleSince_{0}; // -1: claimed for closing
    beast::flat_buffer buffer_{MaxReadBufferBytes};
    std::size_t headScanned_ = 0; // bytes of buffer_ known to hold no end of the head
    // The parser keeps a reference to its chunk callback: it lives as long as the session.
    std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> onChunkHeader_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string_view refusal_; // why the body or its trailer was refused, if it was
    std::shared_ptr<Response> response_;
    std::string head_; // response_'s head, while it is written
    bool storing_ = false; // a score waits for the writer; its answer is still owed
    bool reading_ = false; // a page waits for the writer's read or its deadline
    bool draining_ = false;
};
