#include "highscores/PostFailure.h"

#include "highscores/HttpPost.h"

namespace
{

// What a player can do about an answer other than 2xx.
std::string StatusLine(unsigned status)
{
    if (status == 429) // the service's cap of submissions a minute
        return "Not sent: wait a minute.";
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        return "Not sent: server moved.";
    if (status >= 400 && status < 500)
        return "Not sent: score refused.";
    if (status >= 500 && status < 600)
        return "Not sent: server error.";
    return "Not sent: bad answer."; // 1xx, 304 and the like: not an answer to a post
}

} // namespace

std::string NotSentLine(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const THttpPostError& e) {
        switch (e.Kind()) {
        case TPostFailure::Address:
            return "Not sent: bad address.";
        case TPostFailure::Connection:
            return "Not sent: unreachable.";
        case TPostFailure::NoAnswer:
            return "Not sent: no answer.";
        case TPostFailure::BadAnswer:
            return "Not sent: bad answer.";
        case TPostFailure::Status:
            return StatusLine(e.Status());
        case TPostFailure::Location:
            return "Not sent: server moved.";
        }
    } catch (...) {
    }
    return "Not sent: failed.";
}
