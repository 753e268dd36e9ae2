#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string_view>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Beast's own string_view as the standard one.
inline std::string_view View(beast::string_view text)
{
    return {text.data(), text.size()};
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Largest request head and body the service reads; larger ones are refused.
constexpr std::size_t MaxHeaderBytes = 8 * 1024;
constexpr std::size_t MaxBodyBytes = 4 * 1024;

// Most fields a request head, or the trailer of a chunked body, may hold:
// each parsed field takes some 100 bytes besides its text.
constexpr std::size_t MaxFields = 100;

// Of a chunked body: the largest extensions one chunk-size line may carry,
// and the largest trailer section; larger ones are refused.
constexpr std::size_t MaxChunkExtensionBytes = 1024;
constexpr std::size_t MaxTrailerBytes = 4 * 1024;

// What a connection holds of a request at once, not yet parsed: the head, a
// chunk-size line with its extensions, or the trailer section must each fit,
// whatever Beast would take by itself.
constexpr std::size_t MaxReadBufferBytes = MaxHeaderBytes;
