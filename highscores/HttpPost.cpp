#include "highscores/HttpPost.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace
{

using Clock = std::chrono::steady_clock;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The host to resolve or connect to: an IPv6 literal without its brackets.
std::string BareHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string Describe(const beast::error_code& ec)
{
    if (ec == http::error::body_limit)
        return "the answer is too large";
    if (ec == http::error::header_limit)
        return "the answer's head is too large";
    return ec.message();
}

// The order in which a host's addresses are tried: the resolver's, with the
// two families taking turns, so that a family that does not work costs one
// attempt, not all of its addresses.
std::vector<tcp::endpoint> Interleaved(const std::vector<tcp::endpoint>& endpoints)
{
    std::vector<tcp::endpoint> first;
    std::vector<tcp::endpoint> other;
    for (const auto& endpoint : endpoints)
        (endpoint.protocol() == endpoints.front().protocol() ? first : other).push_back(endpoint);
    std::vector<tcp::endpoint> order;
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

// Hands the result of a name resolution from its own thread to the session.
// The session abandons it when it is over; a late result is then dropped.
struct TResolveHandoff {
    std::mutex mutex;
    bool abandoned = false;
};

// One post: resolve, connect, write the request, read the answer, all on one
// io_context run by the calling thread, under the deadlines of the options.
// The answer is read into a buffer of bounded size and parsed from there, so
// that nothing the server sends (an endless header, chunk extension or trailer,
// a flood of interim answers) can grow memory or keep the post alive past
// its deadline.
class TPostSession
{
public:
    TPostSession(THttpUrl url, std::string_view body, const THttpPostOptions& options)
        : FUrl(std::move(url)), FOptions(options),
          FBuffer(std::max<std::size_t>(options.framingLimit, 1024))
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

    ~TPostSession() { Abandon(); }

    std::string Run()
    {
        const auto start = Clock::now();
        const auto connectDeadline = start + std::min(FOptions.connect, FOptions.total);
        FConnectTimer.expires_at(connectDeadline);
        FConnectTimer.async_wait([this](const beast::error_code& ec) {
            if (ec != asio::error::operation_aborted && !FConnected)
                Fail(TPostFailure::Connection,
                     FLastConnectError.empty()
                         ? "the deadline passed before a connection was made"
                         : "the deadline passed; last failure: " + FLastConnectError);
        });
        FTotalTimer.expires_at(start + FOptions.total);
        FTotalTimer.async_wait([this](const beast::error_code& ec) {
            if (ec != asio::error::operation_aborted)
                Fail(FConnected ? TPostFailure::NoAnswer : TPostFailure::Connection,
                     "the deadline passed");
        });
        Resolve();
        FIoContext.run();
        Abandon();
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
        // getaddrinfo cannot be cancelled: it runs on a thread of its own that
        // is left to finish by itself when the deadline passes first.
        auto resolve = FOptions.resolve ? FOptions.resolve : ResolveHost;
        try {
            std::thread([handoff = FHandoff, resolve = std::move(resolve), host, this] {
                std::vector<std::string> addresses;
                std::string failure;
                try {
                    addresses = resolve(host);
                } catch (const std::exception& e) {
                    failure = e.what();
                } catch (...) {
                    failure = "name resolution failed";
                }
                const std::lock_guard lock(handoff->mutex);
                if (handoff->abandoned)
                    return;
                asio::post(FIoContext, [this, addresses = std::move(addresses), failure] {
                    Resolved(addresses, failure);
                });
            }).detach();
        } catch (const std::system_error& e) {
            Fail(TPostFailure::Connection,
                 std::string("cannot start name resolution: ") + e.what());
        }
    }

    void Resolved(const std::vector<std::string>& addresses, const std::string& failure)
    {
        if (FDone)
            return;
        std::vector<tcp::endpoint> endpoints;
        for (const auto& address : addresses) {
            beast::error_code ec;
            const auto ip = asio::ip::make_address(address, ec);
            if (!ec)
                endpoints.emplace_back(ip, FUrl.port);
        }
        if (endpoints.empty()) {
            Fail(TPostFailure::Connection, "the name " + FUrl.host + " does not resolve" +
                                               (failure.empty() ? std::string() : ": " + failure));
            return;
        }
        Connect(Interleaved(endpoints));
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
        if (FDone || FConnected)
            return;
        if (FNextEndpoint == FEndpoints.size()) {
            if (FPendingAttempts == 0)
                Fail(TPostFailure::Connection, "cannot connect: " + FLastConnectError);
            return;
        }
        const tcp::endpoint endpoint = FEndpoints[FNextEndpoint++];
        auto& attempt = *FAttempts.emplace_back(std::make_unique<tcp::socket>(FIoContext));
        ++FPendingAttempts;
        attempt.async_connect(endpoint, [this, &attempt](const beast::error_code& ec) {
            --FPendingAttempts;
            if (FDone || FConnected)
                return;
            if (ec) {
                FLastConnectError = ec.message();
                beast::error_code ignored;
                attempt.close(ignored);
                TryNextAddress();
                return;
            }
            FConnected = true;
            FConnectTimer.cancel();
            FNextAddressTimer.cancel();
            FSocket.emplace(std::move(attempt));
            CloseAttempts();
            Write();
        });
        FNextAddressTimer.expires_after(FOptions.nextAddress);
        FNextAddressTimer.async_wait([this](const beast::error_code& ec) {
            if (!ec)
                TryNextAddress();
        });
    }

    void CloseAttempts()
    {
        for (auto& attempt : FAttempts) {
            beast::error_code ignored;
            attempt->close(ignored);
        }
    }

    void Write()
    {
        http::async_write(*FSocket, FRequest, [this](const beast::error_code& ec, std::size_t) {
            if (FDone)
                return;
            if (ec) {
                Fail(TPostFailure::NoAnswer, "cannot send the request: " + ec.message());
                return;
            }
            NewParser();
            ReadMore();
        });
    }

    void NewParser()
    {
        FParser.emplace();
        FParser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
            FOptions.framingLimit, std::numeric_limits<std::uint32_t>::max())));
        FParser->body_limit(FOptions.bodyLimit);
        FParser->eager(false); // stop after the head: an interim answer is looked at first
    }

    void ReadMore()
    {
        const std::size_t room = FBuffer.max_size() - FBuffer.size();
        if (room == 0) { // a head, chunk line or trailer longer than the whole cap
            Fail(TPostFailure::BadAnswer, "the answer's framing is too large");
            return;
        }
        FSocket->async_read_some(
            FBuffer.prepare(room), [this](const beast::error_code& ec, std::size_t received) {
                if (FDone)
                    return;
                if (ec == asio::error::eof) {
                    EndOfStream();
                    return;
                }
                if (ec) {
                    Fail(TPostFailure::NoAnswer, "cannot read the answer: " + ec.message());
                    return;
                }
                FBuffer.commit(received);
                Parse();
            });
    }

    // Hands the parser what the buffer holds, as far as it goes, then reads more.
    void Parse()
    {
        while (FBuffer.size() > 0) {
            beast::error_code ec;
            const std::size_t used = FParser->put(FBuffer.data(), ec);
            FBuffer.consume(used);
            FParsed += used;
            if (ec == http::error::need_more)
                break;
            if (ec) {
                Fail(TPostFailure::BadAnswer, "the answer is not usable: " + Describe(ec));
                return;
            }
            if (!CheckFraming())
                return;
            if (FParser->is_header_done() && !FParser->eager()) {
                if (!HeadRead())
                    return;
                continue;
            }
            if (FParser->is_done()) {
                Answered();
                return;
            }
        }
        if (CheckFraming())
            ReadMore();
    }

    // Everything parsed so far that is not body, against the cap.
    bool CheckFraming()
    {
        const std::size_t body = FParser->get().body().size();
        if (FParsed - body <= FOptions.framingLimit)
            return true;
        Fail(TPostFailure::BadAnswer, "the answer's framing is too large");
        return false;
    }

    // A whole head has been parsed: an interim answer is skipped (its bytes
    // still count as framing), a final one goes on to its body.
    bool HeadRead()
    {
        const unsigned status = FParser->get().result_int();
        if (status >= 100 && status < 200 && status != 101) {
            NewParser();
            return true;
        }
        // The parser lets a Content-Length above the body limit through until
        // the body arrives; it is refused before a byte of it is read.
        const auto length = FParser->content_length();
        if (length && *length > FOptions.bodyLimit) {
            Fail(TPostFailure::BadAnswer, "the answer is too large");
            return false;
        }
        FParser->eager(true);
        if (FParser->is_done()) {
            Answered();
            return false;
        }
        return true;
    }

    void EndOfStream()
    {
        if (!FParser->is_header_done()) { // closed before a whole head came
            Fail(TPostFailure::NoAnswer, "the connection closed before a whole answer");
            return;
        }
        beast::error_code ec;
        FParser->put_eof(ec);
        if (ec || !FParser->is_done()) { // closed within the body
            Fail(TPostFailure::NoAnswer, "the connection closed before a whole answer");
            return;
        }
        Answered();
    }

    void Answered()
    {
        const auto& answer = FParser->get();
        const unsigned status = answer.result_int();
        if (status < 200 || status > 299) {
            Fail(TPostFailure::Status, "the answer has status " + std::to_string(status), status);
            return;
        }
        if (answer.find(http::field::location) != answer.end()) {
            Fail(TPostFailure::Location, "the answer names a new location", status);
            return;
        }
        FAnswer = FParser->release().body();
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
        FConnectTimer.cancel();
        FTotalTimer.cancel();
        FNextAddressTimer.cancel();
        CloseAttempts();
        if (FSocket) {
            beast::error_code ignored;
            FSocket->shutdown(tcp::socket::shutdown_both, ignored);
            FSocket->close(ignored);
        }
    }

    void Abandon()
    {
        const std::lock_guard lock(FHandoff->mutex);
        FHandoff->abandoned = true;
    }

    THttpUrl FUrl;
    THttpPostOptions FOptions;
    // Declared first, destroyed last: everything below uses it.
    asio::io_context FIoContext;
    asio::steady_timer FConnectTimer{FIoContext};
    asio::steady_timer FTotalTimer{FIoContext};
    asio::steady_timer FNextAddressTimer{FIoContext};
    std::vector<tcp::endpoint> FEndpoints;
    std::size_t FNextEndpoint = 0;
    std::vector<std::unique_ptr<tcp::socket>> FAttempts;
    int FPendingAttempts = 0;
    std::string FLastConnectError;
    std::optional<tcp::socket> FSocket; // the connection made
    bool FConnected = false;
    // What has come of the answer and is not parsed yet; its size is capped.
    beast::flat_buffer FBuffer;
    std::size_t FParsed = 0; // bytes of the answer parsed so far, body included
    http::request<http::string_body> FRequest;
    std::optional<http::response_parser<http::string_body>> FParser;
    std::shared_ptr<TResolveHandoff> FHandoff = std::make_shared<TResolveHandoff>();
    bool FDone = false;
    std::string FFailure;
    TPostFailure FFailureKind = TPostFailure::NoAnswer;
    unsigned FFailureStatus = 0;
    std::string FAnswer;
};

} // namespace

std::optional<THttpUrl> ParseHttpUrl(std::string_view url)
{
    constexpr std::string_view Scheme = "http://";
    if (!StartsWithNoCase(url, Scheme))
        return std::nullopt;
    // Blanks or control characters would break the request line.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte >= 0x7F;
        }))
        return std::nullopt;
    std::string_view rest = url.substr(Scheme.size());
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view pathAndMore = rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt; // no credentials are ever sent

    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
        if (host.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;

    THttpUrl parsed{std::string(host), 80, {}};
    if (!port.empty()) { // "host:" with nothing after the colon is the default port
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            return std::nullopt;
        parsed.port = static_cast<std::uint16_t>(number);
    }

    pathAndMore = pathAndMore.substr(0, pathAndMore.find('#'));
    parsed.target = std::string(pathAndMore);
    if (parsed.target.empty() || parsed.target.front() != '/')
        parsed.target.insert(0, "/");
    return parsed;
}

std::string HostHeader(const THttpUrl& url)
{
    if (url.port == 80)
        return url.host;
    return url.host + ":" + std::to_string(url.port);
}

std::vector<std::string> ResolveHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        throw THttpPostError(TPostFailure::Connection, gai_strerror(rc));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (raw && inet_ntop(entry->ai_family, raw, text, sizeof text))
            addresses.emplace_back(text);
    }
    return addresses;
}

std::string HttpPost(std::string_view url, std::string_view body, const THttpPostOptions& options)
{
    auto parsed = ParseHttpUrl(url);
    if (!parsed)
        throw THttpPostError(TPostFailure::Address,
                             "not an absolute http URL: " + std::string(url));
    TPostSession session(std::move(*parsed), body, options);
    return session.Run();
}
