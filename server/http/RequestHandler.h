#pragma once

#include "server/http/Http.h"
#include "server/http/Submission.h"
#include "server/store/ScoreWriter.h"

#include <string>
#include <variant>

class RateLimiter;
class PublishedBoard;
struct ServiceProbes;

// What a request may touch besides itself.
struct RequestContext {
    std::string clientKey; // what the rate limit counts under
    PublishedBoard& table;
    RateLimiter& rateLimiter;
    std::int32_t maxSpeed = 1000;
    // Set by HandleRequest: whether the answer is worth a log line, and what
    // the line should add.
    bool logAnswer = true;
    std::string logNote;
    // For /healthz, /readyz and /metrics; without it they are not there.
    ServiceProbes* probes = nullptr;
    net::ip::address client{}; // the real client, behind a trusted proxy too
};

// A valid score that still has to be stored before it is answered.
struct StoreScore {
    Submission submission;
};

using Outcome = std::variant<Response, StoreScore>;

// Turns one request into its answer, or into a score to store first. A HEAD
// request gets the answer to its GET; the caller drops the body.
Outcome HandleRequest(const Request& request, RequestContext& context);

// The answer to a HEAD request made of the answer to its GET: the same head,
// Content-Length included, and no body.
void DropBodyForHead(Response& response);

// The answer to a score once the writer is done with it.
Response StoredResponse(unsigned version, bool keepAlive, StoreOutcome outcome);

// A plain-text answer with a one-line reason.
Response TextResponse(http::status status, unsigned version, bool keepAlive,
                      const std::string& text);

// The HTTP version to answer a request of `requested` in: 1.0 for 1.0, else 1.1.
unsigned AnswerVersion(unsigned requested);
