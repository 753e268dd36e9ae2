#pragma once

#include "server/http/Http.h"

#include <optional>
#include <string_view>

// What reading a request needs to know of the bytes read so far.

// The bytes in `buffer`, not yet taken by the parser.
std::string_view Buffered(const beast::flat_buffer& buffer);

// Lines of a request head or trailer, each ended by its line feed.
std::size_t LineCount(std::string_view text);

// The version a request that could not be parsed was sent in, as far as its
// first line tells: 1.0 only when that line says so.
unsigned VersionOfFirstLine(const beast::flat_buffer& buffer);

// The answer to a request that could not be read, or none when the
// connection is simply to be closed.
std::optional<Response> AnswerToReadError(const beast::error_code& error, unsigned version);
