/*
 * Routes a request by its path to the score script, the home page, robots.txt or the status pages,
 * and answers 404 otherwise. A GET of the script is served from memory when FindPage has the page;
 * if not, a ReadFirst job goes back to the caller, and ResponseAfterRead looks the same page up
 * again once the job has run. A POST passes the cross-site check, the rate limit and the parser,
 * in that order, and leaves as a StoreScore, whose outcome StoredResponse later puts into words.
 * Boards and rate limits are reached through the RequestContext, while two fixed pages are static.
 */
#include "server/http/RequestHandler.h"

#include "protocol/FormEncoding.h"
#include "protocol/Script.h"
#include "server/http/RateLimiter.h"
#include "server/http/RequestRules.h"
#include "server/http/StatusPages.h"
#include "server/http/WebAnswer.h"
#include "server/pages/BoardQuery.h"
#include "server/pages/Pages.h"
#include "server/pages/PublishedBoard.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

namespace
{

constexpr const char* ServerName = "quelvarin-highscores";

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

Response Text(const Request& request, http::status status, const std::string& text)
{
    return TextResponse(status, request.version(), request.keep_alive(), text);
}

Response NotAllowed(const Request& request, std::string_view allowed)
{
    Response response = Text(request, http::status::method_not_allowed,
                             "method not allowed here; use " + std::string(allowed));
    // A 405 answer has to carry an Allow field, so the list of methods goes there as well as into
    // the text.
    response.set(http::field::allow, std::string(allowed));
    return response;
}

bool IsGet(const Request& request)
{
    return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The prefix must be given in lower case, because only the bytes of the text are lowered before
// they are compared.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
               // The cast keeps bytes above 127 from reaching tolower as negative numbers, for
               // which its behaviour is undefined.
               return std::tolower(static_cast<unsigned char>(c)) == lower;
           });
}

// "http://host:port/path?query" as a proxy would send it becomes "/path?query".
std::string_view OriginForm(std::string_view target)
{
    std::size_t schemeEnd = 0;
    if (StartsWithNoCase(target, "http://"))
        schemeEnd = 7;
    else if (StartsWithNoCase(target, "https://"))
        schemeEnd = 8;
    else
        return target;
    const std::size_t pathStart = target.find_first_of("/?#", schemeEnd);
    if (pathStart == std::string_view::npos || target[pathStart] != '/')
        return "/"; // a bare authority, or one followed by a query: the root
    return target.substr(pathStart);
}

// The page a parsed query asks for when it is in memory; nothing when its
// scores must be read first, or a plain answer why there is none.
std::variant<std::monostate, PageHandle, Response>
FindPage(const Request& request, const BoardQuery& asked, RequestContext& context)
{
    // This thread's copy of the current boards: no lock, no shared write.
    const BoardSnapshot* snapshot = &context.table.Latest();
    // The order of these tests is the precedence: a feed query is answered before a nick is looked
    // at, and a nick before any period or date.
    if (asked.feed)
        return snapshot->Feed();
    if (asked.nick) {
        if (PageHandle page = context.table.Nicks().Find(*asked.nick, asked.format, *snapshot))
            return page;
        // The empty variant is the caller's sign that the scores have to be read; Script then
        // builds the job for this nick.
        return {};
    }
    if (const Board* board = snapshot->Find(asked.period, asked.date))
        return snapshot->Page(*board, asked.page, asked.format);
    // From here on the date is dereferenced unchecked, so the lookup in the snapshot must have
    // found a board for every query that came without one.
    const Period period = PeriodHolding(asked.period, *asked.date);
    // A period that starts after the snapshot's time is answered 404 at once, which spares the
    // writer a read for it.
    if (period.start > snapshot->Now())
        return Text(request, http::status::not_found, "that period has not begun yet");
    if (PageHandle page = context.table.Past().Find(period, asked.page, asked.format, *snapshot))
        return page;
    return {};
}

Outcome Script(const Request& request, std::string_view query, RequestContext& context)
{
    if (IsGet(request)) {
        auto parsed = ParseBoardQuery(query);
        if (const auto* fault = std::get_if<QueryFault>(&parsed))
            return Text(request, http::status::bad_request, fault->reason);
        // The reference points into the local variant above, so nothing that outlives this call
        // may hold on to it.
        const BoardQuery& asked = std::get<BoardQuery>(parsed);
        auto found = FindPage(request, asked, context);
        if (auto* page = std::get_if<PageHandle>(&found))
            return PageResponse(request, **page, Now());
        if (auto* answer = std::get_if<Response>(&found))
            return std::move(*answer);
        // The job runs after this function has returned. It therefore captures the table itself by
        // reference and its own copy of the nick or period, and neither the context nor the parsed
        // query.
        PublishedBoard& table = context.table;
        if (asked.nick)
            return ReadFirst{
                [&table, nick = *asked.nick](ScoreStore& store) { table.ReadNick(store, nick); }};
        return ReadFirst{[&table, period = PeriodHolding(asked.period, *asked.date)](
                             ScoreStore& store) { table.ReadPastBoard(store, period); }};
    }
    if (request.method() != http::verb::post)
        return NotAllowed(request, "GET, HEAD, POST");

    // Before the rate limit: a page's visitors must not use up a client's adds.
    if (const auto fault = CrossSiteFault(request))
        return Text(request, http::status::forbidden, std::string(*fault));
    // The limit is asked before the body is parsed, so a malformed add has been through the
    // limiter too, and a refused client costs no parsing.
    if (const auto verdict = context.rateLimiter.Allow(context.clientKey); !verdict.allowed) {
        // The verdict says how many refusals the next log line stands for. With 0 this answer is
        // not logged, with 1 it gets a plain line, and with 5 the line also notes "(5 adds refused
        // since the last line)".
        context.logAnswer = verdict.refusalsToLog != 0;
        if (verdict.refusalsToLog > 1)
            context.logNote =
                "(" + std::to_string(verdict.refusalsToLog) + " adds refused since the last line)";
        Response response = Text(request, http::status::too_many_requests,
                                 "too many scores from your address; try again in a minute");
        response.set(http::field::retry_after, "60");
        return response;
    }
    auto parsed = ParseSubmission(request.body(), context.maxSpeed);
    if (auto* rejection = std::get_if<Rejection>(&parsed))
        return Text(request, static_cast<http::status>(rejection->status), rejection->reason);
    // Nothing is stored here: the caller has to pass the submission on and answer with
    // StoredResponse once the outcome is known.
    return StoreScore{std::get<Submission>(std::move(parsed))};
}

} // namespace

Response TextResponse(http::status status, unsigned version, bool keepAlive,
                      const std::string& text)
{
    Response response{status, AnswerVersion(version)};
    response.set(http::field::server, ServerName);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    // The common headers come first because set() replaces a field of the same name: the no-store
    // below then holds whatever they put into Cache-Control.
    SetCommonHeaders(response, Now());
    // An error is no page to keep: asked again, it may well be answered.
    response.set(http::field::cache_control, "no-store");
    // Beast writes the Connection field to suit the message's version, so the version must already
    // be set, as the constructor has done.
    response.keep_alive(keepAlive);
    response.body() = text + "\n";
    // Content-Length is worked out from the body, so this has to follow the last change to it.
    response.prepare_payload();
    return response;
}

// The query is parsed again from the request, since a ReadFirst carries only its job. The request
// must be the one that led to the read.
Response ResponseAfterRead(const Request& request, RequestContext& context, StoreOutcome read)
{
    const std::string_view target = OriginForm(View(request.target()));
    const std::size_t question = target.find('?');
    const auto parsed = ParseBoardQuery(
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    // Stored means here that the read succeeded. The get cannot meet a QueryFault, because Script
    // answers a faulty query with 400 before it makes a job.
    if (read == StoreOutcome::Stored) {
        auto found = FindPage(request, std::get<BoardQuery>(parsed), context);
        if (auto* page = std::get_if<PageHandle>(&found))
            return PageResponse(request, **page, Now());
        if (auto* answer = std::get_if<Response>(&found))
            return std::move(*answer);
    }
    // Reached when the read did not succeed, and also when it did but the page is still not in
    // memory; either way the client is asked to come back in 5 seconds.
    Response response =
        Text(request, http::status::service_unavailable,
             "the score database is slow to answer just now; try again in a few seconds");
    response.set(http::field::retry_after, "5");
    return response;
}

// Takes the version and the keep-alive flag instead of the request, so the request need not be
// kept until the writer is done.
Response StoredResponse(unsigned version, bool keepAlive, StoreOutcome outcome)
{
    // Not stored, for now: the client is told when to try again.
    const auto later = [&](const std::string& text, const char* retryAfterSeconds) {
        Response response =
            TextResponse(http::status::service_unavailable, version, keepAlive, text);
        response.set(http::field::retry_after, retryAfterSeconds);
        return response;
    };
    switch (outcome) {
    case StoreOutcome::Stored:
        return TextResponse(http::status::ok, version, keepAlive, "score stored");
    case StoreOutcome::Unavailable:
        return later("the score database is unreachable just now; try again in a minute", "60");
    case StoreOutcome::Busy:
        return later("the score database is too busy just now; try again in a few seconds", "10");
    case StoreOutcome::InDoubt:
        // Whether it was stored is unknown; sent again, it is stored once.
        return TextResponse(http::status::gateway_timeout, version, keepAlive,
                            "the score database did not confirm the score; sending it again "
                            "stores it once");
    // Failed leaves the switch for the 500 below, without a Retry-After, unlike the two outcomes
    // that are expected to pass.
    case StoreOutcome::Failed:
        break;
    }
    return TextResponse(http::status::internal_server_error, version, keepAlive,
                        "the score could not be stored");
}

void DropBodyForHead(Response& response)
{
    if (response.result() == http::status::not_modified)
        return;
    // The length is taken before the body is cleared and then set by hand; otherwise the head
    // would no longer tell the size that a GET would have sent.
    const std::size_t length = response.body().size();
    response.body().clear();
    response.content_length(length);
}

unsigned AnswerVersion(unsigned requested)
{
    // Versions are major times ten plus minor, so 10 stays 10, while 11 and any other number give
    // 11.
    return requested == 10 ? 10 : 11;
}

Outcome HandleRequest(const Request& request, RequestContext& context)
{
    const std::string_view target = OriginForm(View(request.target()));
    const std::size_t question = target.find('?');
    // Without a "?" the position is npos and substr takes the whole target. "/a?b=1" splits into
    // the path "/a" and the query "b=1".
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    if (path == ScriptPath)
        return Script(request, query, context);
    if (path == "/") {
        if (!IsGet(request))
            return NotAllowed(request, "GET, HEAD");
        // Rendered at the first GET and kept for the life of the process. The language makes the
        // initialisation of a local static happen once even when several threads arrive together.
        static const PageHandle home = Publish(RenderHomePage(), HtmlType, 0);
        return PageResponse(request, *home, Now());
    }
    if (path == "/robots.txt") {
        if (!IsGet(request))
            return NotAllowed(request, "GET, HEAD");
        // Every page is public and cheap to serve: crawlers are welcome.
        static const PageHandle robots =
            Publish("User-agent: *\nAllow: /\n", "text/plain; charset=utf-8", 0);
        return PageResponse(request, *robots, Now());
    }
    // Asked last, so a status page cannot take over one of the paths above. Without probes, or
    // when StatusPage returns nothing, the answer is the 404 below.
    if (context.probes != nullptr) {
        if (auto page = StatusPage(request, path, context.client, *context.probes))
            return std::move(*page);
    }
    return Text(request, http::status::not_found, "no such page");
}
