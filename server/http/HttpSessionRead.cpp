// How a connection reads a request: the head whole and checked as it was
// sent, then the body through the parser, each within the request's deadline.
#include "server/http/HttpSession.h"

#include "server/http/EdgeContext.h"
#include "server/http/Framing.h"
#include "server/http/ProxyHeader.h"
#include "server/http/RequestHandler.h"
#include "server/http/RequestReading.h"
#include "server/http/RequestRules.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <chrono>

namespace
{

constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";

} // namespace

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
