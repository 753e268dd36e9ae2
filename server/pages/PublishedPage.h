#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A page as it is served: its body, its entity tag and when it last
// changed, and the body gzip-compressed. Immutable once made; network threads
// share it.
struct PublishedPage {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string etag;              // quoted; the gzip form's is etag with "-gz" before the quote
    std::int64_t lastModified = 0; // seconds since the epoch; 0 for none

    // The body gzip-compressed, made once, by the first request that accepts
    // it: the thread that owns the database publishes after every commit,
    // and a page nobody asks for compressed is never compressed. Empty when
    // compressing would not make it smaller.
    const std::string& Gzipped() const;

private:
    mutable std::once_flag compressed_;
    mutable std::string gzipped_;
};

using PageHandle = std::shared_ptr<const PublishedPage>;

constexpr std::string_view HtmlType = "text/html; charset=utf-8";
constexpr std::string_view JsonType = "application/json";
constexpr std::string_view AtomType = "application/atom+xml; charset=utf-8";

// Names `body` by a hash of its bytes (equal pages have equal tags on every
// instance) and wraps it up.
PageHandle Publish(std::string body, std::string_view contentType, std::int64_t lastModified,
                   int status = 200);

// The gzip stream (RFC 1952) of `bytes`, at the best compression.
std::string Gzip(std::string_view bytes);
