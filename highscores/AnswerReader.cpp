#include "highscores/AnswerReader.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace beast = boost::beast;
namespace http = beast::http;

namespace
{

TAnswerOutcome NotTaken(TPostFailure kind, std::string failure, unsigned status = 0)
{
    TAnswerOutcome outcome;
    outcome.kind = kind;
    outcome.failure = std::move(failure);
    outcome.status = status;
    return outcome;
}

std::string Describe(const beast::error_code& ec)
{
    if (ec == http::error::body_limit)
        return "the answer is too large";
    if (ec == http::error::header_limit)
        return "the answer's head is too large";
    return ec.message();
}

} // namespace

TAnswerReader::TAnswerReader(std::size_t bodyLimit, std::size_t framingLimit)
    : FBodyLimit(bodyLimit), FFramingLimit(framingLimit),
      FBuffer(std::max<std::size_t>(framingLimit, 1024))
{
    NewParser();
}

boost::asio::mutable_buffer TAnswerReader::Room()
{
    return FBuffer.prepare(FBuffer.max_size() - FBuffer.size());
}

std::optional<TAnswerOutcome> TAnswerReader::Received(std::size_t received)
{
    FBuffer.commit(received);
    if (auto outcome = Parse())
        return outcome;
    if (Full())
        return NotTaken(TPostFailure::BadAnswer, "the answer's framing is too large");
    return std::nullopt;
}

TAnswerOutcome TAnswerReader::EndOfStream()
{
    if (!FParser->is_header_done()) // closed before a whole head came
        return NotTaken(TPostFailure::NoAnswer, "the connection closed before a whole answer");
    beast::error_code ec;
    FParser->put_eof(ec);
    if (ec || !FParser->is_done()) // closed within the body
        return NotTaken(TPostFailure::NoAnswer, "the connection closed before a whole answer");
    return Answered();
}

void TAnswerReader::NewParser()
{
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(FFramingLimit, std::numeric_limits<std::uint32_t>::max())));
    FParser->body_limit(FBodyLimit);
    FParser->eager(false); // stop after the head: an interim answer is looked at first
}

// Hands the parser what the buffer holds, as far as it goes.
std::optional<TAnswerOutcome> TAnswerReader::Parse()
{
    while (FBuffer.size() > 0) {
        beast::error_code ec;
        const std::size_t used = FParser->put(FBuffer.data(), ec);
        FBuffer.consume(used);
        FParsed += used;
        if (ec == http::error::need_more)
            break;
        if (ec)
            return NotTaken(TPostFailure::BadAnswer, "the answer is not usable: " + Describe(ec));
        if (auto outcome = CheckFraming())
            return outcome;
        if (FParser->is_header_done() && !FParser->eager()) {
            if (auto outcome = HeadRead())
                return outcome;
            continue;
        }
        if (FParser->is_done())
            return Answered();
    }
    return CheckFraming();
}

// Everything parsed so far that is not body, against the cap.
std::optional<TAnswerOutcome> TAnswerReader::CheckFraming()
{
    const std::size_t body = FParser->get().body().size();
    if (FParsed - body <= FFramingLimit)
        return std::nullopt;
    return NotTaken(TPostFailure::BadAnswer, "the answer's framing is too large");
}

// A whole head has been parsed: an interim answer is skipped (its bytes
// still count as framing), a final one goes on to its body.
std::optional<TAnswerOutcome> TAnswerReader::HeadRead()
{
    const unsigned status = FParser->get().result_int();
    if (status >= 100 && status < 200 && status != 101) {
        NewParser();
        return std::nullopt;
    }
    // The parser lets a Content-Length above the body limit through until
    // the body arrives; it is refused before a byte of it is read.
    const auto length = FParser->content_length();
    if (length && *length > FBodyLimit)
        return NotTaken(TPostFailure::BadAnswer, "the answer is too large");
    FParser->eager(true);
    if (FParser->is_done())
        return Answered();
    return std::nullopt;
}

TAnswerOutcome TAnswerReader::Answered()
{
    const auto& answer = FParser->get();
    const unsigned status = answer.result_int();
    if (status < 200 || status > 299)
        return NotTaken(TPostFailure::Status, "the answer has status " + std::to_string(status),
                        status);
    if (answer.find(http::field::location) != answer.end())
        return NotTaken(TPostFailure::Location, "the answer names a new location", status);
    TAnswerOutcome outcome;
    outcome.taken = true;
    outcome.status = status;
    outcome.body = FParser->release().body();
    return outcome;
}
