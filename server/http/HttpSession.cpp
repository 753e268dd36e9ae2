#include "server/http/HttpSession.h"

#include "server/http/ConnectionCounts.h"
#include "server/http/EdgeContext.h"
#include "server/http/ForwardedClient.h"
#include "server/http/Framing.h"
#include "server/http/ProxyHeader.h"
#include "server/http/RequestHandler.h"
#include "server/http/RequestLog.h"
#include "server/http/RequestRules.h"
#include "server/http/SessionRegistry.h"
#include "server/store/ScoreWriter.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace
{

// How long a stopping service waits for connections that are not owed an answer.
constexpr auto DrainGrace = std::chrono::seconds(1);

constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view Buffered(const beast::flat_buffer& buffer)
{
    return {static_cast<const char*>(buffer.data().data()), buffer.data().size()};
}

// Lines of a request head or trailer, each ended by its line feed.
std::size_t LineCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The version a request that could not be parsed was sent in, as far as its
// first line tells: 1.0 only when that line says so.
unsigned VersionOfFirstLine(const beast::flat_buffer& buffer)
{
    const std::string_view bytes = Buffered(buffer);
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    constexpr std::string_view Http10 = " HTTP/1.0";
    return line.size() >= Http10.size() && line.substr(line.size() - Http10.size()) == Http10 ? 10
                                                                                              : 11;
}

// The answer to a request that could not be read, or none when the
// connection is simply to be closed.
std::optional<Response> AnswerToReadError(const beast::error_code& error, unsigned version)
{
    if (error == http::error::body_limit)
        return TextResponse(http::status::payload_too_large, version, false,
                            "the body is over 4096 bytes");
    if (error == http::error::header_limit)
        return TextResponse(http::status::request_header_fields_too_large, version, false,
                            "the request head is over 8192 bytes");
    if (error == http::error::buffer_overflow)
        return TextResponse(http::status::bad_request, version, false,
                            "a chunk-size line or the trailer is over 8192 bytes");
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
        return TextResponse(http::status::bad_request, version, false, "malformed request");
    return std::nullopt;
}

} // namespace

HttpSession::HttpSession(tcp::socket&& socket, ClientAddress client, ServiceContext& context)
    : stream_(std::move(socket)), drainGrace_(stream_.get_executor()),
      readDeadline_(stream_.get_executor()), context_(context), client_(std::move(client)),
      clientAddress_(net::ip::make_address(client_.text)),
      countedKey_(InAnyRange(context.edge.settings.proxyFrom, clientAddress_) ? std::string()
                                                                              : client_.key),
      requestClient_(client_),
      onChunkHeader_(
          [this](std::uint64_t size, beast::string_view extensions, beast::error_code& error) {
              OnChunkHeader(size, View(extensions), error);
          })
{
}

HttpSession::~HttpSession()
{
    context_.sessions.Remove(this);
    context_.connections.Release(countedKey_);
    context_.edge.metrics.ConnectionClosed();
}

void HttpSession::Start()
{
    context_.edge.metrics.ConnectionOpened();
    // Everything of this connection runs on one thread, so its handlers never overlap.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (!InAnyRange(self->context_.edge.settings.proxyFrom, self->clientAddress_)) {
            self->ReadRequest();
            return;
        }
        self->stream_.expires_after(self->context_.timeout);
        self->ReadProxyHeader();
    });
}

// Only from a trusted proxy: what it says first may be a PROXY header.
void HttpSession::ReadProxyHeader()
{
    const std::string_view bytes = Buffered(buffer_);
    const ProxyParse parsed = ParseProxyHeader(bytes);
    switch (parsed.kind) {
    case ProxyParse::Kind::NotProxy:
        ReadRequest();
        return;
    case ProxyParse::Kind::Malformed:
        Refuse(parsed.reason);
        return;
    case ProxyParse::Kind::NeedMore:
        stream_.async_read_some(
            buffer_.prepare(MaxProxyHeaderBytes - bytes.size()),
            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                self->buffer_.commit(bytes);
                if (error)
                    self->Close();
                else
                    self->ReadProxyHeader();
            });
        return;
    case ProxyParse::Kind::Parsed:
        break;
    }
    buffer_.consume(parsed.length);
    proxied_ = true;
    if (parsed.source) {
        // The connection is the client's now: counted under its key.
        ClientAddress real = ClientAddressOf(*parsed.source);
        if (!context_.connections.Rekey(countedKey_, real.key)) {
            context_.edge.metrics.CountRefusedAtCap();
            client_ = real;
            requestClient_ = real;
            Response busy = TextResponse(http::status::service_unavailable, 11, false,
                                         "too many connections from your address; try later");
            busy.set(http::field::retry_after, "5");
            Answer(std::move(busy));
            return;
        }
        countedKey_ = real.key;
        client_ = std::move(real);
        clientAddress_ = Unmapped(*parsed.source);
        requestClient_ = client_;
    }
    ReadRequest();
}

void HttpSession::Refuse(std::string_view reason)
{
    LogRequest(client_.text, "-", "-", 400, 0, std::string("connection closed: ") += reason);
    Close();
}

void HttpSession::Drain()
{
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->draining_ = true;
        // A request on its way gets a moment to arrive; after that only a
        // score being stored keeps the connection, until its answer is sent.
        self->drainGrace_.expires_after(DrainGrace);
        self->drainGrace_.async_wait([self](beast::error_code error) {
            if (!error && !self->storing_)
                self->Close();
        });
    });
}

void HttpSession::CloseIdle()
{
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        // Any step of the connection since the claim has set the mark anew.
        if (self->idleSince_.load(std::memory_order_relaxed) != -1 || self->draining_)
            return;
        self->context_.edge.metrics.CountIdleClosedAtCap();
        self->Close();
    });
}

void HttpSession::ReadRequest()
{
    parser_.emplace();
    parser_->header_limit(MaxHeaderBytes);
    parser_->body_limit(MaxBodyBytes);
    parser_->on_chunk_header(onChunkHeader_);
    refusal_ = {};
    headScanned_ = 0;
    lineEndsScanned_ = 0;
    requestStart_ = {};
    stored_.reset();
    requestClient_ = client_;
    // Kept alive after an answer, with nothing of the next request yet: a
    // connection that may be closed to make room at the cap.
    if (requests_ != 0 && buffer_.size() == 0)
        idleSince_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
    // One deadline for the whole request, from waiting for its first byte to
    // its last: a client that dribbles its head is cut off like an idle one.
    stream_.expires_after(context_.timeout);
    ReadHead();
}

// The head is read whole before the parser sees it, so that it can be
// checked as it was sent: the parser would join folded lines unseen.
void HttpSession::ReadHead()
{
    const std::string_view bytes = Buffered(buffer_);
    if (!bytes.empty() && requestStart_ == std::chrono::steady_clock::time_point{}) {
        requestStart_ = std::chrono::steady_clock::now();
        idleSince_.store(0, std::memory_order_relaxed);
    }
    if (requests_ == 0 && !proxied_ && BeginsWithProxyHeader(bytes)) {
        Refuse("a PROXY header from a peer not named by --proxy-from");
        return;
    }
    constexpr std::string_view EndOfHead = "\r\n\r\n";
    const std::size_t end = bytes.find(EndOfHead, headScanned_);
    // A line ended by LF alone: refused at once, not waited on for a CR LF
    // CR LF that never comes (and that another reader may see elsewhere).
    const std::size_t headBytes = end == std::string_view::npos ? bytes.size() : end + 2;
    for (std::size_t at = bytes.find('\n', lineEndsScanned_); at < headBytes;
         at = bytes.find('\n', at + 1)) {
        if (at == 0 || bytes[at - 1] != '\r') {
            Answer(TextResponse(http::status::bad_request, VersionOfFirstLine(buffer_), false,
                                "a line ended by LF alone"));
            return;
        }
    }
    lineEndsScanned_ = headBytes;
    if (end == std::string_view::npos && bytes.size() < MaxHeaderBytes) {
        headScanned_ = bytes.size() < EndOfHead.size() ? 0 : bytes.size() - EndOfHead.size() + 1;
        stream_.async_read_some(
            buffer_.prepare(MaxReadBufferBytes - bytes.size()),
            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                self->buffer_.commit(bytes);
                if (error)
                    self->OnRead(error, bytes);
                else
                    self->ReadHead();
            });
        return;
    }
    // The limit holds for the head with its empty line, exactly.
    if (end == std::string_view::npos ? bytes.size() >= MaxHeaderBytes
                                      : end + EndOfHead.size() > MaxHeaderBytes) {
        Answer(TextResponse(http::status::request_header_fields_too_large,
                            VersionOfFirstLine(buffer_), false,
                            "the request head is over 8192 bytes"));
        return;
    }
    if (end != std::string_view::npos) {
        const std::string_view head = bytes.substr(0, end + 2);
        if (HoldsFoldedLine(head)) {
            Answer(TextResponse(http::status::bad_request, VersionOfFirstLine(buffer_), false,
                                "a folded header line"));
            return;
        }
        if (LineCount(head) > 1 + MaxFields) {
            Answer(TextResponse(http::status::request_header_fields_too_large,
                                VersionOfFirstLine(buffer_), false,
                                "the request head has over 100 fields"));
            return;
        }
        // The whole head is here: the parser takes it at once. A read would
        // only complete at once as well, but through the scheduler, which
        // wakes another thread for each request.
        beast::error_code error;
        const std::size_t used = parser_->put(buffer_.data(), error);
        buffer_.consume(used);
        if (error != http::error::need_more) {
            OnHeader(error, used);
            return;
        }
    }
    // The parser finds the head too long (or, never seen, wants more of it).
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::OnHeader, shared_from_this()));
}

void HttpSession::OnChunkHeader(std::uint64_t size, std::string_view extensions,
                                beast::error_code& error)
{
    if (extensions.size() > MaxChunkExtensionBytes) {
        refusal_ = "a chunk extension is over 1024 bytes";
        error = http::error::bad_chunk_extension;
        return;
    }
    if (size != 0)
        return;
    // The last chunk. The parser calls this once the whole trailer section is
    // in the buffer, right after this line, and before it takes its fields.
    const std::string_view bytes = Buffered(buffer_);
    if (extensions.data() < bytes.data() || extensions.data() > bytes.data() + bytes.size())
        return;
    std::string_view rest = bytes.substr(extensions.data() + extensions.size() - bytes.data());
    rest.remove_prefix(std::min<std::size_t>(2, rest.size())); // the end of the last-chunk line
    // The trailer fields, each with its line end; the empty line ends them.
    std::size_t length = 0;
    if (!rest.starts_with("\r\n")) {
        const std::size_t end = rest.find("\r\n\r\n");
        length = end == std::string_view::npos ? rest.size() : end + 2;
    }
    const std::string_view trailer = rest.substr(0, length);
    if (trailer.size() > MaxTrailerBytes) {
        refusal_ = "the trailer is over 4096 bytes";
        error = http::error::bad_chunk;
    } else if (LineCount(trailer) > MaxFields) {
        refusal_ = "the trailer has over 100 fields";
        error = http::error::bad_chunk;
    } else if (HoldsFoldedLine(trailer)) {
        refusal_ = "a folded trailer line";
        error = http::error::bad_chunk;
    }
}

void HttpSession::OnHeader(beast::error_code error, std::size_t bytes)
{
    if (error) {
        OnRead(error, bytes);
        return;
    }
    const Request& request = parser_->get();
    if (const auto fault = CheckFraming(request)) {
        Answer(TextResponse(fault->status, request.version(), false, std::string(fault->reason)));
        return;
    }
    if (const auto fault = HostFault(request)) {
        Answer(
            TextResponse(http::status::bad_request, request.version(), false, std::string(*fault)));
        return;
    }
    if (parser_->is_done()) { // no body: nothing more to read
        OnRead(error, bytes);
        return;
    }
    if (request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
        // The client waits for this before it sends the body.
        net::async_write(stream_, net::buffer(Continue.data(), Continue.size()),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (error)
                                 self->Close();
                             else
                                 self->ReadBody();
                         });
        return;
    }
    ReadBody();
}

void HttpSession::ReadBody()
{
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
}

void HttpSession::OnRead(beast::error_code error, std::size_t)
{
    if (error) {
        const bool started = parser_->got_some() || buffer_.size() != 0;
        // The parser knows the version once it has read the first line.
        const unsigned version = parser_->get().version() == 10 ? 10 : VersionOfFirstLine(buffer_);
        if (!refusal_.empty()) {
            Answer(TextResponse(http::status::bad_request, version, false, std::string(refusal_)));
            return;
        }
        if (auto answer = AnswerToReadError(error, version)) {
            Answer(std::move(*answer));
            return;
        }
        if (error == beast::error::timeout && started)
            LogRequest(client_.text, "-", "-", 408, 0);
        Close();
        return;
    }

    const Request& request = parser_->get();
    ++requests_;
    // Behind a trusted proxy the request names its client.
    net::ip::address address = clientAddress_;
    if (InAnyRange(context_.edge.settings.proxyFrom, clientAddress_)) {
        address = ForwardedClientOf(request, clientAddress_, context_.edge.settings.proxyFrom);
        requestClient_ = ClientAddressOf(address);
    }
    RequestContext requestContext{requestClient_.key,    context_.table, context_.rateLimiter,
                                  context_.maxSpeed,     true,           {},
                                  &context_.edge.probes, address};
    Outcome outcome = HandleRequest(request, requestContext);
    if (auto* response = std::get_if<Response>(&outcome)) {
        Answer(std::move(*response), requestContext.logAnswer, requestContext.logNote);
        return;
    }
    if (auto* read = std::get_if<ReadFirst>(&outcome)) {
        ReadThenAnswer(std::move(read->read));
        return;
    }

    // A valid score: answered once the writer has it on disk. The work guard
    // keeps the service running until the answer has been sent.
    storing_ = true;
    Submission& submission = std::get<StoreScore>(outcome).submission;
    NewScore score{std::move(submission.nick), submission.speed,
                   static_cast<std::int64_t>(std::time(nullptr)), requestClient_.text};
    context_.writer.Add(
        std::move(score), [self = shared_from_this(),
                           work = net::make_work_guard(stream_.get_executor())](auto result) {
            net::post(self->stream_.get_executor(), [self, result] {
                const Request& request = self->parser_->get();
                self->stored_ = result;
                self->Answer(StoredResponse(request.version(), request.keep_alive(), result));
            });
        });
}

void HttpSession::ReadThenAnswer(ScoreWriter::ReadJob read)
{
    // Whichever comes first answers: the writer's read or the deadline. The
    // other finds the answer given and does nothing.
    reading_ = true;
    readDeadline_.expires_after(ReadDeadline);
    readDeadline_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error)
            self->AnswerRead(StoreOutcome::Busy);
    });
    // A read the database holds up past the deadline keeps no connection.
    context_.writer.Read(std::move(read),
                         [weak = weak_from_this(), executor = stream_.get_executor()](auto result) {
                             net::post(executor, [weak, result] {
                                 if (const auto self = weak.lock())
                                     self->AnswerRead(result);
                             });
                         });
}

void HttpSession::AnswerRead(StoreOutcome read)
{
    if (!reading_)
        return;
    reading_ = false;
    readDeadline_.cancel();
    RequestContext requestContext{requestClient_.key,   context_.table, context_.rateLimiter,
                                  context_.maxSpeed,    true,           {},
                                  &context_.edge.probes};
    Answer(ResponseAfterRead(parser_->get(), requestContext, read));
}

void HttpSession::Answer(Response response, bool log, const std::string& logNote)
{
    const bool headerRead = parser_ && parser_->is_header_done();
    // A refusal's text body is its one-line reason, for the log.
    std::string reason;
    if (log && response.result_int() >= 400 &&
        View(response[http::field::content_type]).starts_with("text/plain")) {
        reason = response.body();
        if (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
    }
    if (headerRead && parser_->get().method() == http::verb::head)
        DropBodyForHead(response);
    CountAnswer(response.result_int());
    if (log) {
        // From the request's first byte; a request never begun shows none.
        const std::int64_t micros = requestStart_ == std::chrono::steady_clock::time_point{}
                                        ? -1
                                        : std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - requestStart_)
                                              .count();
        if (headerRead) {
            const Request& request = parser_->get();
            LogRequest(requestClient_.text, View(request.method_string()), View(request.target()),
                       response.result_int(), response.body().size(), logNote, micros, reason);
        } else {
            LogRequest(client_.text, "-", "-", response.result_int(), response.body().size(),
                       logNote, micros, reason);
        }
    }
    if (draining_ || Spent())
        response.keep_alive(false);
    response_ = std::make_shared<Response>(std::move(response));
    // While stopping, even an owed answer gets only the grace to be taken.
    if (draining_)
        stream_.expires_after(DrainGrace);
    else
        stream_.expires_after(context_.timeout);
    http::async_write(stream_, *response_,
                      beast::bind_front_handler(&HttpSession::OnWrite, shared_from_this(),
                                                response_->need_eof()));
}

void HttpSession::OnWrite(bool close, beast::error_code error, std::size_t)
{
    storing_ = false;
    response_.reset();
    if (error || close) {
        Close();
        return;
    }
    ReadRequest();
}

bool HttpSession::Spent() const
{
    const EdgeSettings& settings = context_.edge.settings;
    return (settings.maxRequestsPerConnection != 0 &&
            requests_ >= settings.maxRequestsPerConnection) ||
           (settings.maxConnectionAge.count() != 0 &&
            std::chrono::steady_clock::now() - born_ >= settings.maxConnectionAge);
}

void HttpSession::CountAnswer(unsigned status)
{
    ServiceMetrics& metrics = context_.edge.metrics;
    const bool headerRead = parser_ && parser_->is_header_done();
    const ServiceMetrics::Route route =
        headerRead ? ServiceMetrics::RouteOf(View(parser_->get().method_string()),
                                             View(parser_->get().target()))
                   : ServiceMetrics::Route::Other;
    metrics.CountRequest(route, status);
    if (route != ServiceMetrics::Route::Add)
        return;
    using Refusal = ServiceMetrics::Refusal;
    if (stored_) {
        switch (*stored_) {
        case StoreOutcome::Stored:
            metrics.CountStored();
            return;
        case StoreOutcome::Unavailable:
            metrics.CountRefused(Refusal::Unavailable);
            return;
        case StoreOutcome::Busy:
            metrics.CountRefused(Refusal::Busy);
            return;
        case StoreOutcome::InDoubt:
            metrics.CountRefused(Refusal::InDoubt);
            return;
        case StoreOutcome::Failed:
            metrics.CountRefused(Refusal::Failed);
            return;
        }
    }
    if (status == 429)
        metrics.CountRefused(Refusal::RateLimited);
    else if (status == 403)
        metrics.CountRefused(Refusal::CrossSite);
    else if (status >= 400 && status < 500)
        metrics.CountRefused(Refusal::Invalid);
}

void HttpSession::Close()
{
    drainGrace_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
}
