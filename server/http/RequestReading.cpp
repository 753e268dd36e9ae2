/*
 * Looks at the raw bytes of a request and turns a failed read into an answer. When parsing fails,
 * VersionOfFirstLine can supply the version that AnswerToReadError needs.
 */
#include "server/http/RequestReading.h"

#include "server/http/RequestHandler.h"

#include <algorithm>

std::string_view Buffered(const beast::flat_buffer& buffer)
{
    // A flat_buffer keeps its bytes in one piece, so one view covers them; it is valid only until
    // the buffer is changed.
    return {static_cast<const char*>(buffer.data().data()), buffer.data().size()};
}

std::size_t LineCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

unsigned VersionOfFirstLine(const beast::flat_buffer& buffer)
{
    const std::string_view bytes = Buffered(buffer);
    // With no line feed yet, find gives npos and the whole buffer is taken as the line.
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    constexpr std::string_view Http10 = " HTTP/1.0";
    return line.size() >= Http10.size() && line.substr(line.size() - Http10.size()) == Http10 ? 10
                                                                                              : 11;
}

std::optional<Response> AnswerToReadError(const beast::error_code& error, unsigned version)
{
    // The three limits are tested first, as they share the category tested below and would
    // otherwise end up as "malformed request". Each answer closes the connection.
    if (error == http::error::body_limit)
        return TextResponse(http::status::payload_too_large, version, false,
                            "the body is over 4096 bytes");
    if (error == http::error::header_limit)
        return TextResponse(http::status::request_header_fields_too_large, version, false,
                            "the request head is over 8192 bytes");
    if (error == http::error::buffer_overflow)
        return TextResponse(http::status::bad_request, version, false,
                            "a chunk-size line or the trailer is over 8192 bytes");
    // Any code of Beast's HTTP category means bad syntax, except the two that say the peer stopped
    // sending. Errors of other categories, such as those of the socket, get no answer.
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
        return TextResponse(http::status::bad_request, version, false, "malformed request");
    return std::nullopt;
}
