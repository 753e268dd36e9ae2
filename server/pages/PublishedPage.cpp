/*
 * Turns a finished body into a shared page with a hash-based tag, and compresses it on first
 * demand. Publish() fills the public fields before handing the page out as const; after that
 * Gzipped() alone writes, under a once_flag, so threads can share the page without another lock.
 */
#include "server/pages/PublishedPage.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <stdexcept>

std::string Gzip(std::string_view bytes)
{
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("zlib could not start compressing");
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can take all
    // the input and end the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib could not compress a page");
    return out;
}

PageHandle Publish(std::string body, std::string_view contentType, std::int64_t lastModified,
                   int status)
{
    auto page = std::make_shared<PublishedPage>();
    page->status = status;
    page->contentType = contentType;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Hashed before body is moved from below. The first 12 digest bytes give 24 hex digits; a byte
    // 0xa7 adds a7.
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    constexpr char Hex[] = "0123456789abcdef";
    page->etag = "\"";
    for (int i = 0; i < 12; ++i) {
        page->etag += Hex[digest[i] >> 4];
        page->etag += Hex[digest[i] & 15];
    }
    page->etag += '"';
    page->body = std::move(body);
    page->lastModified = lastModified;
    return page;
}

const std::string& PublishedPage::Gzipped() const
{
    // If Gzip throws, the flag stays unset and the next caller tries again.
    std::call_once(compressed_, [this] {
        std::string gzipped = Gzip(body);
        if (gzipped.size() < body.size())
            gzipped_ = std::move(gzipped);
    });
    return gzipped_;
}
