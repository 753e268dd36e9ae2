/*
 * Counts what the service does and renders it as the text of /metrics. RouteOf sorts a request
 * into a route, CountRequest and CountRefused bump one cell of a table indexed by enum values, and
 * Render reads the cells and adds the gauges its caller has gathered. The counters are independent
 * relaxed atomics, so a page rendered while requests run is not one consistent moment.
 */
#include "server/http/ServiceMetrics.h"

#include "server/pages/Pages.h"
#include "server/store/WriterState.h"

#include <algorithm>
#include <charconv>

namespace
{

// Indexed by the value of Route, so names and enumerators must stay in the same order.
constexpr std::array<std::string_view, 7> RouteNames = {"home",   "table",   "add",  "healthz",
                                                        "readyz", "metrics", "other"};
// Indexed by the value of Refusal, in the same way.
constexpr std::array<std::string_view, 7> RefusalNames = {
    "rate_limited", "invalid", "cross_site", "unavailable", "busy", "failed", "in_doubt"};

// The path of a target, in origin form.
std::string_view PathOf(std::string_view target)
{
    if (target.starts_with("http://") || target.starts_with("https://")) {
        const std::size_t start = target.find("://") + 3;
        const std::size_t slash = target.find('/', start);
        target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    return target.substr(0, target.find('?'));
}

std::string Number(double value)
{
    char text[32];
    // to_chars writes the shortest text that reads back as the same double, with a point whatever
    // the locale; 32 bytes are enough for it.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The two lines that introduce a metric; they go in once, ahead of its samples.
void Family(std::string& page, std::string_view name, std::string_view type, std::string_view help)
{
    page.append("# HELP ").append(name).append(" ").append(help).append("\n");
    page.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels come ready-made and are not escaped here. With reason="busy" and the value 3 the line
// ends in {reason="busy"} 3; empty labels leave the braces out.
void Sample(std::string& page, std::string_view name, std::string_view labels,
            const std::string& value)
{
    page.append(name);
    if (!labels.empty())
        page.append("{").append(labels).append("}");
    page.append(" ").append(value).append("\n");
}

} // namespace

ServiceMetrics::Route ServiceMetrics::RouteOf(std::string_view method, std::string_view target)
{
    const std::string_view path = PathOf(target);
    if (path == "/")
        return Route::Home;
    // The script's path stands for two routes: POST counts as an add, and every other method, HEAD
    // included, as the table.
    if (path == ScriptPath)
        return method == "POST" ? Route::Add : Route::Table;
    if (path == "/healthz")
        return Route::Healthz;
    if (path == "/readyz")
        return Route::Readyz;
    if (path == "/metrics")
        return Route::Metrics;
    return Route::Other;
}

void ServiceMetrics::CountRequest(Route route, unsigned status)
{
    // A status that is not listed makes find return the end, whose distance is 15: the extra last
    // slot of each row. So 404 goes to slot 3 and 304 to slot 15, shown as "other".
    const auto known = std::find(Statuses.begin(), Statuses.end(), status);
    const auto slot = static_cast<std::size_t>(known - Statuses.begin());
    requests_[static_cast<std::size_t>(route)][slot].fetch_add(1, std::memory_order_relaxed);
}

void ServiceMetrics::CountRefused(Refusal why)
{
    refused_[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
}

std::string ServiceMetrics::Render(const Gauges& gauges) const
{
    std::string page;
    page.reserve(8192);
    const auto count = [](const std::atomic<std::uint64_t>& value) {
        return std::to_string(value.load(std::memory_order_relaxed));
    };

    Family(page, "quelvarin_http_requests_total", "counter",
           "Requests answered, by route and status.");
    for (std::size_t route = 0; route < Routes; ++route) {
        // The bound is inclusive in order to reach that extra slot.
        for (std::size_t slot = 0; slot <= Statuses.size(); ++slot) {
            const std::uint64_t n = requests_[route][slot].load(std::memory_order_relaxed);
            // Pairs that have not occurred are left out, which keeps the page short: 7 routes by
            // 16 slots would make 112 lines.
            if (n == 0)
                continue;
            const std::string code =
                slot < Statuses.size() ? std::to_string(Statuses[slot]) : "other";
            Sample(page, "quelvarin_http_requests_total",
                   "route=\"" + std::string(RouteNames[route]) + "\",code=\"" + code + "\"",
                   std::to_string(n));
        }
    }

    Family(page, "quelvarin_adds_stored_total", "counter", "Scores committed to the database.");
    Sample(page, "quelvarin_adds_stored_total", {}, count(stored_));
    Family(page, "quelvarin_adds_refused_total", "counter", "Adds not stored, by reason.");
    // Unlike the requests, each reason is written even at 0, so its series exists before the first
    // refusal.
    for (std::size_t why = 0; why < Refusals; ++why)
        Sample(page, "quelvarin_adds_refused_total",
               "reason=\"" + std::string(RefusalNames[why]) + "\"", count(refused_[why]));

    Family(page, "quelvarin_writer_queued_scores", "gauge",
           "Scores waiting for the database thread.");
    Sample(page, "quelvarin_writer_queued_scores", {}, std::to_string(gauges.queuedScores));

    // Without a histogram the whole family is left out.
    if (gauges.commits != nullptr) {
        const CommitHistogram& commits = *gauges.commits;
        Family(page, "quelvarin_commit_duration_seconds", "histogram",
               "Time a batch of scores took to commit.");
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < CommitHistogram::Bounds.size(); ++i) {
            // Prometheus buckets are cumulative: each counts all commits up to its bound. Counts
            // of 3, 2 and 1 are written as 3, 5 and 6.
            cumulative += commits.Count(i);
            Sample(page, "quelvarin_commit_duration_seconds_bucket",
                   "le=\"" + Number(CommitHistogram::Bounds[i]) + "\"", std::to_string(cumulative));
        }
        // The slot behind the last bound holds the commits slower than all of them.
        cumulative += commits.Count(CommitHistogram::Bounds.size());
        Sample(page, "quelvarin_commit_duration_seconds_bucket", "le=\"+Inf\"",
               std::to_string(cumulative));
        Sample(page, "quelvarin_commit_duration_seconds_sum", {}, Number(commits.SumSeconds()));
        // Uses the running total again, so that the count equals the +Inf bucket, as the format
        // demands, even if a commit is recorded meanwhile.
        Sample(page, "quelvarin_commit_duration_seconds_count", {}, std::to_string(cumulative));
    }

    Family(page, "quelvarin_connections_open", "gauge", "Client connections open now.");
    // The counter is signed, and a value below zero is shown as 0.
    Sample(page, "quelvarin_connections_open", {},
           std::to_string(std::max<std::int64_t>(0, open_.load(std::memory_order_relaxed))));
    Family(page, "quelvarin_connections_refused_total", "counter",
           "Connections refused at the connection caps.");
    Sample(page, "quelvarin_connections_refused_total", {}, count(refusedAtCap_));
    Family(page, "quelvarin_connections_idle_closed_total", "counter",
           "Idle kept-alive connections closed to make room at the connection cap.");
    Sample(page, "quelvarin_connections_idle_closed_total", {}, count(idleClosedAtCap_));

    Family(page, "quelvarin_rate_limit_entries", "gauge",
           "Client addresses the rate limit holds now.");
    Sample(page, "quelvarin_rate_limit_entries", {}, std::to_string(gauges.rateLimitEntries));
    Family(page, "quelvarin_database_reachable", "gauge",
           "1 while the score database answers, else 0.");
    Sample(page, "quelvarin_database_reachable", {}, gauges.databaseReachable ? "1" : "0");
    Family(page, "quelvarin_ready", "gauge", "1 while an add can be stored now, else 0.");
    Sample(page, "quelvarin_ready", {}, gauges.readyForAdds ? "1" : "0");
    return page;
}
