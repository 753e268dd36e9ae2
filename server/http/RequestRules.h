#pragma once

#include "server/http/Http.h"

#include <optional>
#include <string_view>

// Rules a request's head must keep before it is handled, each giving the
// one-line reason a refusal is answered with.

// A Host field an HTTP/1.1 request lacks, a second one, or one that is not a
// host with an optional port (an empty one included: an http URI must name
// a host). An HTTP/1.0 request may leave it out.
std::optional<std::string_view> HostFault(const Request& request);

// Why an add looks made by a web page rather than by a program: it carries
// Origin (browsers send it with every cross-origin POST, and most with
// same-origin ones), Sec-Fetch-Site other than "none" (a page started it), or
// a Content-Type other than application/x-www-form-urlencoded (text/plain and
// multipart/form-data are what a page may send without asking). The
// program's own post has none of them but its form content type.
std::optional<std::string_view> CrossSiteFault(const Request& request);
