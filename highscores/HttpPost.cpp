#include "highscores/HttpPost.h"

#include "highscores/AddressOrder.h"
#include "highscores/AnswerReader.h"
#include "highscores/HostResolver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <memory>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace
{

using Clock = std::chrono::steady_clock;

// One post: resolve, connect, write the request, read the answer, all on one
// io_context run by the calling thread. The deadlines sit on the streams:
// every connection attempt expires at the connect deadline, the connection
// made at the end of the whole post. Only the name resolution, which has no
// stream yet, waits on a timer of its own.
// The answer is read by a TAnswerReader, whose caps keep anything the server
// sends (an endless header, chunk extension or trailer, a flood of interim
// answers) from growing memory, and the deadline from keeping the post alive.
class TPostSession
{
public:
    TPostSession(THttpUrl url, std::string_view body, const THttpPostOptions& options)
        : FUrl(std::move(url)), FOptions(options), FReader(options.bodyLimit, options.framingLimit)
    {
        FRequest.method(http::verb::post);
        FRequest.target(FUrl.target);
        FRequest.version(10);
        // Beast writes the fields in the order they are set and adds none of its own.
        FRequest.set(http::field::connection, "keep-alive");
        FRequest.set(http::field::content_type, "application/x-www-form-urlencoded");
        FRequest.set(http::field::content_length, std::to_string(body.size()));
        FRequest.set(http::field::host, HostHeader(FUrl));
        FRequest.set(http::field::accept, "text/html, */*");
        FRequest.set(http::field::accept_encoding, "identity");
        FRequest.set(http::field::user_agent, std::string(SubmitUserAgent));
        FRequest.body() = std::string(body);
    }

    TPostSession(const TPostSession&) = delete;
    TPostSession& operator=(const TPostSession&) = delete;

    std::string Run()
    {
        const auto start = Clock::now();
        FConnectDeadline = start + std::min(FOptions.connect, FOptions.total);
        FTotalDeadline = start + FOptions.total;
        Resolve();
        FIoContext.run();
        FResolve.Abandon();
        if (!FDone)
            throw THttpPostError(TPostFailure::NoAnswer, "the post ended without an answer");
        if (!FFailure.empty())
            throw THttpPostError(FFailureKind, FFailure, FFailureStatus);
        return std::move(FAnswer);
    }

private:
    void Resolve()
    {
        const std::string host = BareHost(FUrl.host);
        beast::error_code ec;
        const auto numeric = asio::ip::make_address(host, ec);
        if (!ec) {
            Connect({tcp::endpoint(numeric, FUrl.port)});
            return;
        }
        FResolveTimer.expires_at(FConnectDeadline);
        FResolveTimer.async_wait([this](const beast::error_code& ec) {
            if (!ec)
                ConnectDeadlinePassed();
        });
        try {
            FResolve.Start(FIoContext, FOptions.resolve ? FOptions.resolve : ResolveHost, host,
                           [this](std::vector<std::string> addresses, std::string failure) {
                               Resolved(addresses, failure);
                           });
        } catch (const std::system_error& e) {
            Fail(TPostFailure::Connection,
                 std::string("cannot start name resolution: ") + e.what());
        }
    }

    void Resolved(const std::vector<std::string>& addresses, const std::string& failure)
    {
        if (FDone)
            return;
        FResolveTimer.cancel();
        std::vector<tcp::endpoint> endpoints;
        for (const auto& address : ConnectOrder(addresses))
            endpoints.emplace_back(asio::ip::make_address(address), FUrl.port);
        if (endpoints.empty()) {
            Fail(TPostFailure::Connection, "the name " + FUrl.host + " does not resolve" +
                                               (failure.empty() ? std::string() : ": " + failure));
            return;
        }
        Connect(std::move(endpoints));
    }

    void ConnectDeadlinePassed()
    {
        Fail(TPostFailure::Connection,
             FLastConnectError.empty() ? "the deadline passed before a connection was made"
                                       : "the deadline passed; last failure: " + FLastConnectError);
    }

    // The addresses are tried one after another, each started when the one
    // before has failed or has had `nextAddress` without an answer; earlier
    // attempts go on meanwhile, and the first connection made is the one used.
    void Connect(std::vector<tcp::endpoint> endpoints)
    {
        FEndpoints = std::move(endpoints);
        TryNextAddress();
    }

    void TryNextAddress()
    {
        if (FDone || FStream)
            return;
        if (FNextEndpoint == FEndpoints.size()) {
            if (FPendingAttempts == 0)
                Fail(TPostFailure::Connection, "cannot connect: " + FLastConnectError);
            return;
        }
        const tcp::endpoint endpoint = FEndpoints[FNextEndpoint++];
        auto& attempt = FAttempts.emplace_back(std::make_unique<beast::tcp_stream>(FIoContext));
        attempt->expires_at(FConnectDeadline);
        ++FPendingAttempts;
        attempt->async_connect(endpoint,
                               [this, stream = attempt.get()](const beast::error_code& ec) {
                                   --FPendingAttempts;
                                   if (FDone || FStream)
                                       return;
                                   if (ec == beast::error::timeout) {
                                       ConnectDeadlinePassed();
                                       return;
                                   }
                                   if (ec) {
                                       FLastConnectError = ec.message();
                                       stream->close();
                                       TryNextAddress();
                                       return;
                                   }
                                   Connected(*stream);
                               });
        FNextAddressTimer.expires_after(FOptions.nextAddress);
        FNextAddressTimer.async_wait([this](const beast::error_code& ec) {
            if (!ec)
                TryNextAddress();
        });
    }

    void Connected(beast::tcp_stream& stream)
    {
        FNextAddressTimer.cancel();
        for (auto& attempt : FAttempts) {
            if (attempt.get() == &stream)
                FStream = std::move(attempt);
        }
        CloseAttempts();
        // From here on one deadline bounds writing and every read together.
        FStream->expires_at(FTotalDeadline);
        Write();
    }

    void CloseAttempts()
    {
        for (auto& attempt : FAttempts) {
            if (attempt)
                attempt->close();
        }
    }

    void Write()
    {
        http::async_write(*FStream, FRequest, [this](const beast::error_code& ec, std::size_t) {
            if (FDone)
                return;
            if (ec == beast::error::timeout) {
                Fail(TPostFailure::NoAnswer, "the deadline passed");
                return;
            }
            if (ec) {
                Fail(TPostFailure::NoAnswer, "cannot send the request: " + ec.message());
                return;
            }
            ReadMore();
        });
    }

    void ReadMore()
    {
        FStream->async_read_some(
            FReader.Room(), [this](const beast::error_code& ec, std::size_t received) {
                if (FDone)
                    return;
                if (ec == asio::error::eof) {
                    Ended(FReader.EndOfStream());
                    return;
                }
                if (ec == beast::error::timeout) {
                    Fail(TPostFailure::NoAnswer, "the deadline passed");
                    return;
                }
                if (ec) {
                    Fail(TPostFailure::NoAnswer, "cannot read the answer: " + ec.message());
                    return;
                }
                if (auto outcome = FReader.Received(received))
                    Ended(std::move(*outcome));
                else
                    ReadMore();
            });
    }

    void Ended(TAnswerOutcome outcome)
    {
        if (!outcome.taken) {
            Fail(outcome.kind, std::move(outcome.failure), outcome.status);
            return;
        }
        FAnswer = std::move(outcome.body);
        Finish();
    }

    void Fail(TPostFailure kind, std::string failure, unsigned status = 0)
    {
        if (FDone)
            return;
        FFailureKind = kind;
        FFailure = std::move(failure);
        FFailureStatus = status;
        Finish();
    }

    void Finish()
    {
        FDone = true;
        FResolveTimer.cancel();
        FNextAddressTimer.cancel();
        CloseAttempts();
        if (FStream) {
            beast::error_code ignored;
            FStream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            FStream->close();
        }
    }

    THttpUrl FUrl;
    THttpPostOptions FOptions;
    Clock::time_point FConnectDeadline;
    Clock::time_point FTotalDeadline;
    // Declared first, destroyed last: everything below uses it.
    asio::io_context FIoContext;
    TBackgroundResolve FResolve;
    asio::steady_timer FResolveTimer{FIoContext};
    // Paces the attempts; a deadline it is not.
    asio::steady_timer FNextAddressTimer{FIoContext};
    std::vector<tcp::endpoint> FEndpoints;
    std::size_t FNextEndpoint = 0;
    std::vector<std::unique_ptr<beast::tcp_stream>> FAttempts;
    int FPendingAttempts = 0;
    std::string FLastConnectError;
    std::unique_ptr<beast::tcp_stream> FStream; // the connection made
    http::request<http::string_body> FRequest;
    TAnswerReader FReader;
    bool FDone = false;
    std::string FFailure;
    TPostFailure FFailureKind = TPostFailure::NoAnswer;
    unsigned FFailureStatus = 0;
    std::string FAnswer;
};

} // namespace

std::string HttpPost(std::string_view url, std::string_view body, const THttpPostOptions& options)
{
    auto parsed = ParseHttpUrl(url);
    if (!parsed)
        throw THttpPostError(TPostFailure::Address,
                             "not an absolute http URL: " + std::string(url));
    TPostSession session(std::move(*parsed), body, options);
    return session.Run();
}
