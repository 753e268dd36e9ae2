/*
 * Builds the HTTP answer for a published page, together with the date, encoding and tag helpers it
 * rests on. PageResponse first picks the gzip or plain form, then derives the tag of that form,
 * and only then compares it with what the client holds, so the order matters. The outcome decides
 * between a bodiless 304 and the full page. Formatted dates are cached per thread, so threads
 * share no mutable state here.
 */
#include "server/http/WebAnswer.h"

#include "server/http/HeaderText.h"
#include "server/pages/PageShell.h"
#include "server/pages/Period.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace
{

// Begins with Thursday because day 0, 1 January 1970, was one; HttpDate indexes it by day number
// modulo 7.
constexpr std::array<std::string_view, 7> Weekdays = {"Thu", "Fri", "Sat", "Sun",
                                                      "Mon", "Tue", "Wed"};
constexpr std::array<std::string_view, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Calls `each` with every comma-separated element of a header value, trimmed.
template <typename Each> void ForEachElement(std::string_view value, Each each)
{
    // Empty elements, as in "gzip,,br", are skipped. Without a further comma, end is the value's
    // size and start moves past it, which ends the loop.
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(',', start), value.size());
        const std::string_view element = TrimmedOfBlanks(value.substr(start, end - start));
        if (!element.empty())
            each(element);
        start = end + 1;
    }
}

// A date as last formatted on this thread: answers carry the same few again
// and again (this second, a page's newest score), each formatted once.
struct FormattedDate {
    // A starting value that real times do not take, so that even time 0 is formatted on first use
    // instead of returning the empty text.
    std::int64_t time = std::numeric_limits<std::int64_t>::min();
    std::string text;
};

// The reference points into `last`, so its text changes at the next call with another time for the
// same cache.
const std::string& Formatted(FormattedDate& last, std::int64_t time)
{
    if (last.time != time) {
        last.text = HttpDate(time);
        last.time = time;
    }
    return last.text;
}

} // namespace

std::string HttpDate(std::int64_t time)
{
    // Rounds down instead of toward zero, so times before 1970 land on the right day: -1 gives (-1
    // - 86400 + 1) / 86400 = -1. The weekday then becomes (-1 + 7) % 7 = 6, a Wednesday. The
    // second below is wrapped the same way, to 59.
    const std::int64_t day =
        time >= 0 ? time / SecondsPerDay : (time - SecondsPerDay + 1) / SecondsPerDay;
    const std::int64_t weekday = ((day % 7) + 7) % 7;
    const std::string date = DateText(time);                 // YYYY-MM-DD
    const std::string clock = DateTimeText(time).substr(11); // HH:MM
    const std::int64_t second = ((time % 60) + 60) % 60;
    const int month = std::stoi(date.substr(5, 2));
    std::string text(Weekdays[static_cast<std::size_t>(weekday)]);
    text += ", " + date.substr(8, 2) + " " + std::string(Months[month - 1]) + " " +
            date.substr(0, 4) + " " + clock + ":" + (second < 10 ? "0" : "") +
            std::to_string(second) + " GMT";
    return text;
}

// The length and separator tests come first and keep every later substr and index in range. The
// weekday name is not compared with the date. Year and day digits are left to ParseDate.
std::optional<std::int64_t> ParseHttpDate(std::string_view text)
{
    // "Sun, 03 Jan 2027 16:26:13 GMT"
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
        text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':')
        return std::nullopt;
    const auto month = std::find(Months.begin(), Months.end(), text.substr(8, 3));
    if (month == Months.end())
        return std::nullopt;
    const int number = static_cast<int>(month - Months.begin()) + 1;
    const std::string date = std::string(text.substr(12, 4)) + "-" + (number < 10 ? "0" : "") +
                             std::to_string(number) + "-" + std::string(text.substr(5, 2));
    const auto midnight = ParseDate(date);
    if (!midnight)
        return std::nullopt;
    int fields[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::string_view two = text.substr(17 + static_cast<std::size_t>(i) * 3, 2);
        if (!std::isdigit(static_cast<unsigned char>(two[0])) ||
            !std::isdigit(static_cast<unsigned char>(two[1])))
            return std::nullopt;
        fields[i] = (two[0] - '0') * 10 + (two[1] - '0');
    }
    // Second 60 is let through for leap seconds; 23:59:60 comes out as midnight of the next day.
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 60)
        return std::nullopt;
    return *midnight + fields[0] * 3600 + fields[1] * 60 + fields[2];
}

bool AcceptsGzip(std::string_view acceptEncoding)
{
    // An explicit gzip entry outranks "*" wherever it stands: "gzip;q=0, *" refuses gzip although
    // the star would allow it. With neither present the answer is false.
    bool gzip = false, star = false, gzipNamed = false;
    ForEachElement(acceptEncoding, [&](std::string_view element) {
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = TrimmedOfBlanks(element.substr(0, semicolon));
        bool refused = false;
        if (semicolon != std::string_view::npos) {
            std::string_view parameter = TrimmedOfBlanks(element.substr(semicolon + 1));
            if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
                parameter[1] == '=') {
                // A weight made only of zeros and dots is a refusal, while "0.5" holds a 5 and so
                // counts as acceptance. The size of a nonzero weight is not weighed against other
                // codings.
                const std::string_view weight = TrimmedOfBlanks(parameter.substr(2));
                // q=0, 0.0, 0.00, 0.000: refused.
                refused =
                    !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
            }
        }
        if (SameNoCase(coding, "gzip") || SameNoCase(coding, "x-gzip")) {
            gzipNamed = true;
            gzip = !refused;
        } else if (coding == "*") {
            star = !refused;
        }
    });
    return gzipNamed ? gzip : star;
}

// W/ is taken off the client's elements only, so `etag` must be passed without it and with its
// quotes.
bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag)
{
    bool matched = false;
    ForEachElement(ifNoneMatch, [&](std::string_view element) {
        if (element.starts_with("W/"))
            element.remove_prefix(2);
        matched = matched || element == "*" || element == etag;
    });
    return matched;
}

void SetCommonHeaders(Response& response, std::int64_t now)
{
    thread_local FormattedDate date;
    response.set(http::field::date, Formatted(date, now));
    response.set("Content-Security-Policy", ContentSecurityPolicy());
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
}

Response PageResponse(const Request& request, const PublishedPage& page, std::int64_t now)
{
    // Both must hold: the client takes gzip and the page has a gzip form. The tag then gets its
    // suffix inside the closing quote, "abc" becoming "abc-gz", which relies on page.etag ending
    // in that quote.
    const bool gzip =
        AcceptsGzip(View(request[http::field::accept_encoding])) && !page.Gzipped().empty();
    // The gzip form is another representation of the page: a tag of its own.
    const std::string etag = gzip ? page.etag.substr(0, page.etag.size() - 1) + "-gz\"" : page.etag;

    bool notModified = false;
    // Only a 200 page can become a 304; error pages are sent in full each time.
    if (page.status == 200) {
        const auto ifNoneMatch = request.find(http::field::if_none_match);
        if (ifNoneMatch != request.end()) {
            // A present If-None-Match decides alone: if no tag matches, the date is not consulted,
            // even when it would say the page is unchanged.
            notModified = MatchesEtag(View(ifNoneMatch->value()), etag);
        } else if (page.lastModified > 0) {
            // A missing header reads as empty text, which ParseHttpDate refuses, so the page is
            // sent in full.
            const auto since = ParseHttpDate(View(request[http::field::if_modified_since]));
            notModified = since && page.lastModified <= *since;
        }
    }

    Response response{notModified ? http::status::not_modified
                                  : static_cast<http::status>(page.status),
                      request.version() == 10 ? 10u : 11u};
    response.set(http::field::server, "quelvarin-highscores");
    SetCommonHeaders(response, now);
    response.keep_alive(request.keep_alive());
    if (page.status == 200) {
        response.set(http::field::cache_control,
                     beast::string_view(PageCacheControl.data(), PageCacheControl.size()));
        response.set(http::field::etag, etag);
        // Kept apart from the cache in SetCommonHeaders; sharing one would make the two dates push
        // each other out at every answer.
        thread_local FormattedDate lastModified;
        if (page.lastModified > 0)
            response.set(http::field::last_modified, Formatted(lastModified, page.lastModified));
    } else {
        response.set(http::field::cache_control, "no-store");
    }
    // Set on the plain form and on a 304 too, so that a cache does not hand one client's encoding
    // to another.
    response.set(http::field::vary, "Accept-Encoding");
    // Leaves before the content headers and prepare_payload(), so a 304 carries neither a body nor
    // a length computed from an empty one.
    if (notModified)
        return response;
    response.set(http::field::content_type, page.contentType);
    if (gzip)
        response.set(http::field::content_encoding, "gzip");
    response.body() = gzip ? page.Gzipped() : page.body;
    response.prepare_payload();
    return response;
}
