#pragma once

#include "server/http/Http.h"
#include "server/pages/PublishedPage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What every answer of the service carries, and how a published page is
// answered: its gzip form to a client that takes it, 304 to a client that
// holds it already.

// "Sun, 03 Jan 2027 16:26:13 GMT" (the IMF-fixdate of HTTP).
std::string HttpDate(std::int64_t time);

// An IMF-fixdate, as If-Modified-Since carries it; nothing for other forms,
// which the client's cache then simply does not use.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// Whether an Accept-Encoding value takes gzip (with a weight above 0).
bool AcceptsGzip(std::string_view acceptEncoding);

// Whether an If-None-Match value names `etag` (weakly: W/ aside), or is "*".
bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag);

// Date and the headers that keep a page from being misread or framed.
void SetCommonHeaders(Response& response, std::int64_t now);

// The answer to a GET or HEAD of `page`, at `now`: 304 when the request's
// If-None-Match (or, without one, If-Modified-Since) says the client has it.
Response PageResponse(const Request& request, const PublishedPage& page, std::int64_t now);

// How a shared cache may keep a page: a second, then it must ask again.
constexpr std::string_view PageCacheControl = "public, max-age=0, s-maxage=1";
