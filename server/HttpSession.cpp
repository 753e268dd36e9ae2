#include "server/HttpSession.h"

#include "server/RateLimiter.h"
#include "server/RequestHandler.h"
#include "server/RequestLog.h"
#include "server/ScoreWriter.h"
#include "server/SessionRegistry.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <ctime>

namespace
{

constexpr auto DrainGrace = std::chrono::seconds(1);

std::string AddressOf(const tcp::socket& socket)
{
    beast::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return "?";
    net::ip::address address = peer.address();
    // An IPv4 client of a dual-stack socket counts as its IPv4 address.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// The answer to a request that could not be read, or none when the
// connection is simply to be closed.
std::optional<Response> AnswerToReadError(const beast::error_code& error)
{
    if (error == http::error::body_limit)
        return TextResponse(http::status::payload_too_large, 11, false,
                            "the body is over 4096 bytes");
    if (error == http::error::header_limit)
        return TextResponse(http::status::request_header_fields_too_large, 11, false,
                            "the request head is over 8192 bytes");
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
        return TextResponse(http::status::bad_request, 11, false, "malformed request");
    return std::nullopt;
}

} // namespace

HttpSession::HttpSession(tcp::socket&& socket, ServiceContext& context)
    : stream_(std::move(socket)), drainGrace_(stream_.get_executor()), context_(context),
      clientAddress_(AddressOf(stream_.socket()))
{
}

HttpSession::~HttpSession()
{
    context_.sessions.Remove(this);
}

void HttpSession::Start()
{
    // Everything of this connection runs on its strand, so its handlers never overlap.
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&HttpSession::ReadRequest, shared_from_this()));
}

void HttpSession::Drain()
{
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->draining_ = true;
        // A request being answered closes the connection when it is sent.
        if (!self->busy_)
            self->CloseUnlessARequestArrives();
    });
}

void HttpSession::CloseUnlessARequestArrives()
{
    // A request already on its way gets a moment to arrive.
    drainGrace_.expires_after(DrainGrace);
    drainGrace_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error && !self->busy_ && self->parser_ && !self->parser_->got_some())
            self->Close();
    });
}

void HttpSession::ReadRequest()
{
    parser_.emplace();
    parser_->header_limit(MaxHeaderBytes);
    parser_->body_limit(MaxBodyBytes);
    // One deadline for the whole request, from waiting for its first byte to
    // its last: a client that dribbles its head is cut off like an idle one.
    stream_.expires_after(context_.timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
    if (draining_)
        CloseUnlessARequestArrives();
}

void HttpSession::OnRead(beast::error_code error, std::size_t)
{
    if (error) {
        const bool started = parser_ && parser_->got_some();
        if (auto answer = AnswerToReadError(error)) {
            busy_ = true;
            Answer(std::move(*answer));
            return;
        }
        if (error == beast::error::timeout && started)
            LogRequest(clientAddress_, "-", "-", 408, 0);
        Close();
        return;
    }

    busy_ = true;
    const Request& request = parser_->get();
    RequestContext requestContext{clientAddress_, context_.table, context_.rateLimiter,
                                  context_.maxSpeed};
    Outcome outcome = HandleRequest(request, requestContext);
    if (auto* response = std::get_if<Response>(&outcome)) {
        Answer(std::move(*response));
        return;
    }

    // A valid score: answered once the writer has it on disk. The work guard
    // keeps the service running until the answer has been sent.
    Submission& submission = std::get<StoreScore>(outcome).submission;
    NewScore score{std::move(submission.nick), submission.speed,
                   static_cast<std::int64_t>(std::time(nullptr))};
    context_.writer.Add(
        std::move(score), [self = shared_from_this(),
                           work = net::make_work_guard(stream_.get_executor())](auto result) {
            net::post(self->stream_.get_executor(), [self, result] {
                const Request& request = self->parser_->get();
                self->Answer(StoredResponse(request.version(), request.keep_alive(), result));
            });
        });
}

void HttpSession::Answer(Response response)
{
    if (parser_ && parser_->is_header_done()) {
        const Request& request = parser_->get();
        LogRequest(clientAddress_, View(request.method_string()), View(request.target()),
                   response.result_int(), response.body().size());
    } else {
        LogRequest(clientAddress_, "-", "-", response.result_int(), response.body().size());
    }
    if (draining_)
        response.keep_alive(false);
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(context_.timeout);
    http::async_write(stream_, *response_,
                      beast::bind_front_handler(&HttpSession::OnWrite, shared_from_this(),
                                                response_->need_eof()));
}

void HttpSession::OnWrite(bool close, beast::error_code error, std::size_t)
{
    busy_ = false;
    response_.reset();
    if (error || close) {
        Close();
        return;
    }
    ReadRequest();
}

void HttpSession::Close()
{
    drainGrace_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
}
