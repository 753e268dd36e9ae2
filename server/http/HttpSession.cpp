/*
 * Runs one connection as a loop: ReadRequest leads to OnRead, which has HandleRequest decide the
 * outcome, Answer writes the response, and OnWrite closes or starts the next read. A score to
 * store or a page to read first leaves that loop for the writer and returns by a post to the
 * connection's executor. Meanwhile parser_ still holds the request, and response_ and head_ hold
 * the answer until it is written, so only one request can be in progress. Handlers mostly share
 * ownership of the session; when the last one goes, the destructor gives back its place in the
 * counts.
 */
#include "server/http/HttpSession.h"

#include "server/http/AnswerHead.h"
#include "server/http/ConnectionCounts.h"
#include "server/http/EdgeContext.h"
#include "server/http/ForwardedClient.h"
#include "server/http/ProxyHeader.h"
#include "server/http/RequestHandler.h"
#include "server/http/RequestLog.h"
#include "server/http/RequestReading.h"
#include "server/http/SessionRegistry.h"
#include "server/store/ScoreWriter.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

namespace
{

// How long a stopping service waits for connections that are not owed an answer.
constexpr auto DrainGrace = std::chrono::seconds(1);

} // namespace

// Members are initialised in the order the class declares them: client_ takes over the argument
// first, and clientAddress_, countedKey_ and requestClient_ then read client_, not the moved-from
// parameter. make_address throws if client_.text is not an address.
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

// Releases under countedKey_, which need not be client_.key: it is empty for a trusted proxy until
// a PROXY header names a client and Rekey accepts it.
HttpSession::~HttpSession()
{
    context_.sessions.Remove(this);
    context_.connections.Release(countedKey_);
    context_.edge.metrics.ConnectionClosed();
}

// Needs a shared_ptr to own the session already, because shared_from_this throws otherwise; it
// cannot be called from the constructor.
void HttpSession::Start()
{
    context_.edge.metrics.ConnectionOpened();
    // Everything of this connection runs on one thread, so its handlers never overlap.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (!InAnyRange(self->context_.edge.settings.proxyFrom, self->clientAddress_)) {
            self->ReadRequest();
            return;
        }
        // Set once, not in ReadProxyHeader, which calls itself after each read: the whole header
        // shares one deadline however slowly its bytes come. ReadRequest then sets a new one.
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
        // Nothing has been consumed, so the bytes already read become the start of the first
        // request.
        ReadRequest();
        return;
    case ProxyParse::Kind::Malformed:
        Refuse(parsed.reason);
        return;
    case ProxyParse::Kind::NeedMore:
        // Asks only for what is left of the limit, so that header reads never bring the buffer
        // above MaxProxyHeaderBytes in all.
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
    // Drops just the header; bytes of the request that came along with it stay in the buffer for
    // ReadHead. With proxied_ set, ReadHead no longer refuses the connection for beginning with a
    // PROXY header.
    buffer_.consume(parsed.length);
    proxied_ = true;
    // Without a source the peer stays the client.
    if (parsed.source) {
        // The connection is the client's now: counted under its key.
        ClientAddress real = ClientAddressOf(*parsed.source);
        // On failure countedKey_ stays as it was, for the destructor to release. No parser exists
        // yet, so Answer logs client_, which is why the real client is put there first. The
        // response is not kept alive, so OnWrite closes the connection.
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
        // From here OnRead tests this address, not the proxy's, against proxyFrom: forwarding
        // headers count only if the named source is itself in a trusted range.
        clientAddress_ = Unmapped(*parsed.source);
        requestClient_ = client_;
    }
    ReadRequest();
}

// The 400 appears in the log alone; the peer is sent nothing, and CountAnswer is not called.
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
        // If a score is still being stored when this fires, the connection is left open. Its
        // answer then goes out with keep-alive off, because draining_ is set, and OnWrite closes.
        self->drainGrace_.async_wait([self](beast::error_code error) {
            if (!error && !self->storing_)
                self->Close();
        });
    });
}

void HttpSession::CloseIdle()
{
    // Posted because the caller may be on another thread, and the request's first byte may arrive
    // before this runs. ReadHead then sets the mark to 0, and the claim's -1 is gone.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        // Any step of the connection since the claim has set the mark anew.
        if (self->idleSince_.load(std::memory_order_relaxed) != -1 || self->draining_)
            return;
        self->context_.edge.metrics.CountIdleClosedAtCap();
        self->Close();
    });
}

// Reached with the request complete, or with whatever error ended reading it, from the head, the
// body or the trailer.
void HttpSession::OnRead(beast::error_code error, std::size_t)
{
    if (error) {
        // Separates a time-out in the middle of a request, logged as 408, from one on a connection
        // where nothing had arrived, which closes without a log line.
        const bool started = parser_->got_some() || buffer_.size() != 0;
        // The parser knows the version once it has read the first line.
        const unsigned version = parser_->get().version() == 10 ? 10 : VersionOfFirstLine(buffer_);
        // OnChunkHeader sets this along with a parser error, so it comes before AnswerToReadError
        // to give the client the exact reason.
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
    // Counted before Answer asks Spent: with a limit of 2, the second request makes this 2, and
    // its own answer already ends the connection.
    ++requests_;
    // Behind a trusted proxy the request names its client.
    net::ip::address address = clientAddress_;
    if (InAnyRange(context_.edge.settings.proxyFrom, clientAddress_)) {
        address = ForwardedClientOf(request, clientAddress_, context_.edge.settings.proxyFrom);
        // Holds for this request only; ReadRequest sets it back to client_, as one proxy
        // connection may carry requests of several clients.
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
            // Parser, stored_ and stream belong to the connection's executor, so the result is
            // taken there. The request in parser_ is still this one, since the next ReadRequest
            // waits for OnWrite. stored_ must be set before Answer, which counts by it.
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
    // Both the deadline and the writer's result end here; the first clears reading_ and answers.
    if (!reading_)
        return;
    reading_ = false;
    // The waiting deadline handler now runs with an error, which it ignores.
    readDeadline_.cancel();
    RequestContext requestContext{requestClient_.key,   context_.table, context_.rateLimiter,
                                  context_.maxSpeed,    true,           {},
                                  &context_.edge.probes};
    Answer(ResponseAfterRead(parser_->get(), requestContext, read));
}

// Must not be called again before OnWrite, as response_ and head_ have room for one answer.
void HttpSession::Answer(Response response, bool log, const std::string& logNote)
{
    // False when there is no parser yet or the head was refused before it was parsed; the log then
    // shows "-" for method and target and names the connection's client.
    const bool headerRead = parser_ && parser_->is_header_done();
    // A refusal's text body is its one-line reason, for the log.
    std::string reason;
    if (log && response.result_int() >= 400 &&
        View(response[http::field::content_type]).starts_with("text/plain")) {
        // Copied before DropBodyForHead alters the response, and without its line end, which would
        // break the log line.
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
    // Has to come before need_eof is asked below: that is true for a response not kept alive, and
    // it is what tells OnWrite to close.
    if (draining_ || Spent())
        response.keep_alive(false);
    response_ = std::make_shared<Response>(std::move(response));
    // While stopping, even an owed answer gets only the grace to be taken.
    if (draining_)
        stream_.expires_after(DrainGrace);
    else
        stream_.expires_after(context_.timeout);
    auto done =
        beast::bind_front_handler(&HttpSession::OnWrite, shared_from_this(), response_->need_eof());
    // Beast's serializer adds the chunk framing; the write below sends the body's bytes as they
    // are.
    if (response_->chunked()) {
        http::async_write(stream_, *response_, std::move(done));
        return;
    }
    // Head and body in one write of two buffers.
    head_ = AnswerHead(*response_);
    // The buffers only point at head_ and the body, so both must stay unchanged until OnWrite.
    net::async_write(
        stream_,
        std::array<net::const_buffer, 2>{net::buffer(head_), net::buffer(response_->body())},
        std::move(done));
}

void HttpSession::OnWrite(bool close, beast::error_code error, std::size_t)
{
    // Cleared only now, not when the result arrives, so that the drain timer cannot cut off an
    // answer still being written.
    storing_ = false;
    response_.reset();
    if (error || close) {
        Close();
        return;
    }
    ReadRequest();
}

// A limit of 0 is no limit. Age is looked at only when answering, so a connection past it still
// gets one last answer.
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
    // What the writer reported decides ahead of the status. Without it the status does, and only
    // 4xx counts as a refusal: a 501 for an unsupported transfer coding adds to the request count
    // alone.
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

// May run on a stream already closed, hence the ignored error. Closing ends pending reads and
// writes with an error, and cancelling the timer lets its handler give up its hold on the session
// early.
void HttpSession::Close()
{
    drainGrace_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
}
