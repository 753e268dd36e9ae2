#include "highscores/PostFailure.h"

#include "highscores/HttpPost.h"

std::string NotSentLine(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const THttpPostError& e) {
        switch (e.kind()) {
        case TPostFailure::Address:
            return "Not sent: bad address.";
        case TPostFailure::Connection:
            return "Not sent: unreachable.";
        case TPostFailure::NoAnswer:
            return "Not sent: no answer.";
        case TPostFailure::BadAnswer:
            return "Not sent: bad answer.";
        case TPostFailure::Status:
            return "Not sent: error " + std::to_string(e.status()) + ".";
        case TPostFailure::Location:
            return "Not sent: redirected.";
        }
    } catch (...) {
    }
    return "Not sent: failed.";
}
