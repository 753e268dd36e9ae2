#include "highscores/HttpPost.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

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

// An answer came, but not one that HTTP allows or that fits the limit; a
// connection that closed before or within the answer is no answer at all.
bool IsBadAnswer(const beast::error_code& ec)
{
    if (ec.category() != beast::error_code(http::error::bad_version).category())
        return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string Describe(const beast::error_code& ec)
{
    if (ec == beast::error::timeout)
        return "the deadline passed";
    if (ec == http::error::body_limit)
        return "the answer is too large";
    return ec.message();
}

// Hands the result of a name resolution from its own thread to the session.
// The session abandons it when it is over; a late result is then dropped.
struct TResolveHandoff {
    std::mutex mutex;
    bool abandoned = false;
};

// One post: resolve, connect, write the request, read the answer, all on one
// io_context run by the calling thread, under the deadlines of the options.
class TPostSession
{
public:
    TPostSession(THttpUrl url, std::string_view body, const THttpPostOptions& options)
        : FUrl(std::move(url)), FOptions(options)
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
        FTotalDeadline = start + FOptions.total;
        FConnectDeadline = start + std::min(FOptions.connect, FOptions.total);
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
        FResolveTimer.expires_at(FConnectDeadline);
        FResolveTimer.async_wait([this](const beast::error_code& ec) {
            if (ec != asio::error::operation_aborted)
                Fail(TPostFailure::Connection, "the deadline passed while resolving the name");
        });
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
        FResolveTimer.cancel();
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
        Connect(std::move(endpoints));
    }

    // The completion handler of one step: ends the post on an error (`what`
    // says which step failed, `kind` what that means), else goes on with `next`.
    template <class Next> auto Then(TPostFailure kind, const char* what, Next next)
    {
        return [this, kind, what, next](const beast::error_code& ec, const auto&...) {
            if (FDone)
                return;
            if (ec) {
                Fail(IsBadAnswer(ec) ? TPostFailure::BadAnswer : kind,
                     std::string(what) + ": " + Describe(ec));
                return;
            }
            next();
        };
    }

    void Connect(std::vector<tcp::endpoint> endpoints)
    {
        FEndpoints = std::move(endpoints);
        FStream.expires_at(FConnectDeadline);
        FStream.async_connect(
            FEndpoints, Then(TPostFailure::Connection, "cannot connect", [this] { Write(); }));
    }

    void Write()
    {
        FStream.expires_at(FTotalDeadline);
        http::async_write(
            FStream, FRequest,
            Then(TPostFailure::NoAnswer, "cannot send the request", [this] { Read(); }));
    }

    void Read()
    {
        FParser.emplace();
        FParser->body_limit(FOptions.bodyLimit);
        http::async_read_header(
            FStream, FBuffer, *FParser,
            Then(TPostFailure::NoAnswer, "cannot read the answer", [this] { ReadBody(); }));
    }

    void ReadBody()
    {
        if (FParser->get().result_int() == 100) { // an interim answer: the real one follows
            Read();
            return;
        }
        // Beast 1.74 lets a Content-Length above the body limit through when it
        // reads eagerly (as async_read does), so the length is checked here.
        const auto length = FParser->content_length();
        if (length && *length > FOptions.bodyLimit) {
            Fail(TPostFailure::BadAnswer, "the answer is too large");
            return;
        }
        http::async_read(
            FStream, FBuffer, *FParser,
            Then(TPostFailure::NoAnswer, "cannot read the answer", [this] { Answered(); }));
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
        FResolveTimer.cancel();
        beast::error_code ignored;
        FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        FStream.close();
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
    asio::steady_timer FResolveTimer{FIoContext};
    beast::tcp_stream FStream{FIoContext};
    beast::flat_buffer FBuffer;
    http::request<http::string_body> FRequest;
    std::optional<http::response_parser<http::string_body>> FParser;
    std::vector<tcp::endpoint> FEndpoints;
    std::shared_ptr<TResolveHandoff> FHandoff = std::make_shared<TResolveHandoff>();
    Clock::time_point FConnectDeadline;
    Clock::time_point FTotalDeadline;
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
