#pragma once

#include "server/http/Http.h"

#include <optional>
#include <string_view>

// The framing of a request, checked strictly before its body is read: where
// the service and a proxy in front of it could read the same bytes as
// different requests, the request is refused and its connection closed.

struct FramingFault {
    http::status status;
    std::string_view reason;
};

// Whether a request head, from its first line up to the empty line, holds a
// line folded into the one before it (a line that starts with a space or a tab).
bool HoldsFoldedLine(std::string_view head);

// What is wrong with how the head says its body is framed: a Transfer-Encoding
// other than exactly "chunked" (501 for a transfer coding the service does not
// implement, 400 for a list or anything else), one beside a Content-Length,
// or one on HTTP/1.0.
std::optional<FramingFault> CheckFraming(const Request& request);
