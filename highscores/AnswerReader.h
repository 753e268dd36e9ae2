#pragma once

#include "highscores/HttpPost.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string>

// How an answer ended: its body after a 2xx answer without Location, else
// why it is not taken.
struct TAnswerOutcome {
    bool taken = false;
    std::string body;
    TPostFailure kind = TPostFailure::NoAnswer;
    std::string failure;
    unsigned status = 0; // the final answer's status, 0 before one was read
};

// Reads the answer to a post from bytes as they arrive, no socket involved.
// Interim answers (1xx but 101) are skipped. The bytes wait in a buffer of
// bounded size and are parsed from there; everything that is not body (status
// lines and headers, interim answers included; chunk sizes, extensions and
// trailers) counts against `framingLimit`, the body against `bodyLimit`, so
// nothing a server sends can grow memory past them.
class TAnswerReader
{
public:
    TAnswerReader(std::size_t bodyLimit, std::size_t framingLimit);

    // Whether the buffer has no room left: a head, chunk line or trailer
    // longer than the whole cap. The answer is then not taken.
    bool Full() const { return FBuffer.size() == FBuffer.max_size(); }
    // Where the next bytes go; not to be called when Full.
    boost::asio::mutable_buffer Room();
    // Takes `received` bytes written into Room(). Returns how the answer
    // ended once it has, nothing while it goes on.
    std::optional<TAnswerOutcome> Received(std::size_t received);
    // The connection closed: a close-delimited body ends, anything else is cut.
    TAnswerOutcome EndOfStream();

private:
    void NewParser();
    std::optional<TAnswerOutcome> Parse();
    std::optional<TAnswerOutcome> CheckFraming();
    std::optional<TAnswerOutcome> HeadRead();
    TAnswerOutcome Answered();

    std::size_t FBodyLimit;
    std::size_t FFramingLimit;
    // What has come of the answer and is not parsed yet; its size is capped.
    boost::beast::flat_buffer FBuffer;
    std::size_t FParsed = 0; // bytes of the answer parsed so far, body included
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> FParser;
};
