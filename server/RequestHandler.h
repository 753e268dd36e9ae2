#pragma once

#include "server/Http.h"
#include "server/ScoreWriter.h"
#include "server/Submission.h"

#include <string>
#include <variant>

class RateLimiter;
class TablePageCache;

// What a request may touch besides itself.
struct RequestContext {
    std::string clientAddress;
    TablePageCache& table;
    RateLimiter& rateLimiter;
    std::int32_t maxSpeed = 1000;
};

// A valid score that still has to be stored before it is answered.
struct StoreScore {
    Submission submission;
};

using Outcome = std::variant<Response, StoreScore>;

// Turns one request into its answer, or into a score to store first.
Outcome HandleRequest(const Request& request, RequestContext& context);

// The answer to a score once the writer is done with it.
Response StoredResponse(unsigned version, bool keepAlive, StoreOutcome outcome);

// A plain-text answer with a one-line reason.
Response TextResponse(http::status status, unsigned version, bool keepAlive,
                      const std::string& text);
