/*
 * Turns one parsed request into an Outcome. HandleRequest splits the target into path and query
 * and picks the page; pages and refusals come back as finished responses, while an acceptable
 * score comes back as StoreScore with nothing stored yet. The caller has it stored and then gets
 * the final answer from StoredResponse.
 */
#include "server/RequestHandler.h"

#include "server/Pages.h"
#include "server/RateLimiter.h"
#include "server/TablePageCache.h"

#include <cstdio>
#include <exception>

namespace
{

constexpr const char* ServerName = "quelvarin-highscores";

Response Html(const Request& request, std::string body)
{
    Response response{http::status::ok, request.version()};
    response.set(http::field::server, ServerName);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    // A browser may keep the page but must revalidate it before reuse, so an old copy does not
    // hide new scores.
    response.set(http::field::cache_control, "no-cache");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Derives Content-Length from the body, so the body must be set first and left alone
    // afterwards.
    response.prepare_payload();
    return response;
}

Response Text(const Request& request, http::status status, const std::string& text)
{
    return TextResponse(status, request.version(), request.keep_alive(), text);
}

Response NotAllowed(const Request& request, std::string_view allowed)
{
    Response response = Text(request, http::status::method_not_allowed,
                             "method not allowed here; use " + std::string(allowed));
    // HTTP requires Allow with a 405. Adding a header after the payload was prepared is fine
    // because the body keeps its length.
    response.set(http::field::allow, std::string(allowed));
    return response;
}

Outcome Script(const Request& request, std::string_view query, RequestContext& context)
{
    if (request.method() == http::verb::get) {
        // An exact comparison: a missing query or "op=show&x=1" gets 400.
        if (query != "op=show")
            return Text(request, http::status::bad_request,
                        "unknown request; the table is at ?op=show");
        // A failed read becomes a 500 for this request instead of an exception escaping into the
        // connection's handler.
        try {
            return Html(request, *context.table.Page());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "reading the scores failed: %s\n", error.what());
            return Text(request, http::status::internal_server_error, "cannot read the scores");
        }
    }
    if (request.method() != http::verb::post)
        return NotAllowed(request, "GET, POST");

    // Counted before the body is parsed, so malformed submissions use up the address's allowance
    // too; GET requests do not.
    if (!context.rateLimiter.Allow(context.clientAddress))
        return Text(request, http::status::too_many_requests,
                    "too many scores from your address; try again in a minute");
    auto parsed = ParseSubmission(request.body(), context.maxSpeed);
    if (auto* rejection = std::get_if<Rejection>(&parsed))
        return Text(request, static_cast<http::status>(rejection->status), rejection->reason);
    // Getting from the moved variant moves the submission out, nick included, instead of copying
    // it.
    return StoreScore{std::get<Submission>(std::move(parsed))};
}

} // namespace

// Takes version and keep-alive instead of a Request, so HttpSession can also answer when no
// request could be read. The added newline counts towards Content-Length: "malformed request" is
// sent as 18 bytes.
Response TextResponse(http::status status, unsigned version, bool keepAlive,
                      const std::string& text)
{
    Response response{status, version};
    response.set(http::field::server, ServerName);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(keepAlive);
    response.body() = text + "\n";
    response.prepare_payload();
    return response;
}

Response StoredResponse(unsigned version, bool keepAlive, StoreOutcome outcome)
{
    switch (outcome) {
    case StoreOutcome::Stored:
        return TextResponse(http::status::ok, version, keepAlive, "score stored");
    case StoreOutcome::Unavailable: {
        Response response =
            TextResponse(http::status::service_unavailable, version, keepAlive,
                         "the score database is unreachable just now; try again in a minute");
        // In seconds, so it must agree with the minute promised in the text.
        response.set(http::field::retry_after, "60");
        return response;
    }
    case StoreOutcome::Failed:
        break;
    }
    return TextResponse(http::status::internal_server_error, version, keepAlive,
                        "the score could not be stored");
}

Outcome HandleRequest(const Request& request, RequestContext& context)
{
    const std::string_view target = View(request.target());
    const std::size_t question = target.find('?');
    // Without a "?", question is npos and this takes the whole target. The query needs its own
    // case, because npos + 1 wraps to 0 and would return the target again. "/?a=1" splits into "/"
    // and "a=1".
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    if (path == ScriptPath)
        return Script(request, query, context);
    if (path == "/") {
        if (request.method() != http::verb::get)
            return NotAllowed(request, "GET");
        return Html(request, RenderHomePage());
    }
    return Text(request, http::status::not_found, "no such page");
}
