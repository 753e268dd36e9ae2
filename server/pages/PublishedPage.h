#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A page as it is served: its body, the same gzip-compressed (made once, when
// the page is published, never per request), its entity tag and when it last
// changed. Immutable once made; network threads share it.
struct PublishedPage {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string gzipped;           // empty when compressing would not make it smaller
    std::string etag;              // quoted; the gzip form's is etag with "-gz" before the quote
    std::int64_t lastModified = 0; // seconds since the epoch; 0 for none
};

using PageHandle = std::shared_ptr<const PublishedPage>;

constexpr std::string_view HtmlType = "text/html; charset=utf-8";
constexpr std::string_view JsonType = "application/json";
constexpr std::string_view AtomType = "application/atom+xml; charset=utf-8";

// Compresses `body`, names it by a hash of its bytes (equal pages have equal
// tags on every instance) and wraps it up.
PageHandle Publish(std::string body, std::string_view contentType, std::int64_t lastModified,
                   int status = 200);

// The gzip stream (RFC 1952) of `bytes`, at the best compression.
std::string Gzip(std::string_view bytes);
