/*
 * Answers the service's three status paths and leaves any other path to the caller by returning an
 * empty optional. StatusPage settles the path, then the method, then which page is meant, so each
 * step relies on the ones before it. Readiness and metrics both call ReadinessWanted() on the
 * writer before reading its state, while the health answer consults no probe at all.
 */
#include "server/http/StatusPages.h"

#include "server/http/RateLimiter.h"
#include "server/http/RequestHandler.h"
#include "server/http/ServiceMetrics.h"
#include "server/http/WebAnswer.h"
#include "server/store/ScoreWriter.h"

#include <ctime>

namespace
{

// Loopback passes even when the list is empty. That test takes the address through Unmapped()
// first, whereas the ranges get it as it came.
bool MayReadMetrics(const net::ip::address& client, const std::vector<AddressRange>& allowed)
{
    return Unmapped(client).is_loopback() || InAnyRange(allowed, client);
}

// These answers describe the present moment, so no cache may keep one and replay it later.
Response Plain(const Request& request, http::status status, const std::string& text)
{
    Response response = TextResponse(status, request.version(), request.keep_alive(), text);
    response.set(http::field::cache_control, "no-store");
    return response;
}

} // namespace

std::optional<Response> StatusPage(const Request& request, std::string_view path,
                                   const net::ip::address& client, ServiceProbes& probes)
{
    if (path != "/healthz" && path != "/readyz" && path != "/metrics")
        return std::nullopt;
    // Tested after the path, so a POST to some other path still yields nullopt instead of a 405
    // from here.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Response response = Plain(request, http::status::method_not_allowed,
                                  "method not allowed here; use GET, HEAD");
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }
    if (path == "/healthz")
        return Plain(request, http::status::ok, "ok");
    if (path == "/readyz") {
        // The writer looks again soon: a watcher that asks regularly sees a
        // change within its next look.
        probes.writer.ReadinessWanted();
        if (const auto reason = probes.writer.State().NotReadyReason()) {
            Response response = Plain(request, http::status::service_unavailable,
                                      "not ready: adds cannot be stored now: " + *reason);
            // In seconds: the client is asked to wait ten before it tries again.
            response.set(http::field::retry_after, "10");
            return response;
        }
        return Plain(request, http::status::ok, "ready");
    }
    if (!MayReadMetrics(client, probes.metricsFrom))
        return Plain(request, http::status::forbidden,
                     "/metrics is answered to loopback and --metrics-from only");
    probes.writer.ReadinessWanted();
    const WriterState& state = probes.writer.State();
    Response response{http::status::ok, AnswerVersion(request.version())};
    response.set(http::field::server, "quelvarin-highscores");
    response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    SetCommonHeaders(response, static_cast<std::int64_t>(std::time(nullptr)));
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = probes.metrics.Render({.queuedScores = state.Queued(),
                                             .rateLimitEntries = probes.rateLimiter.Clients(),
                                             .databaseReachable = state.Reachable(),
                                             .readyForAdds = !state.NotReadyReason(),
                                             .commits = &state.Commits()});
    // Must follow the body, because it derives Content-Length from it.
    response.prepare_payload();
    return response;
}
