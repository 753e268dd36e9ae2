#pragma once

#include "server/http/Http.h"
#include "server/http/Submission.h"
#include "server/store/ScoreWriter.h"

#include <chrono>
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

// A page whose scores the writer has to read first (a nick's, a past
// board's): once it has, the request is answered by ResponseAfterRead().
struct ReadFirst {
    ScoreWriter::ReadJob read;
};

using Outcome = std::variant<Response, StoreScore, ReadFirst>;

// Turns one request into its answer, or into a score to store first. A HEAD
// request gets the answer to its GET; the caller drops the body.
Outcome HandleRequest(const Request& request, RequestContext& context);

// The answer to a request that was ReadFirst once the read is done (`read`
// is how it went): the page, or 503 when it could not be read in time.
Response ResponseAfterRead(const Request& request, RequestContext& context, StoreOutcome read);

// How long a page may wait for its scores to be read before it is answered
// 503: a stalled database must not hold up a browser.
constexpr auto ReadDeadline = std::chrono::milliseconds(40);

// The answer to a HEAD request made of the answer to its GET: the same head,
// Content-Length included, and no body (a 304 has neither).
void DropBodyForHead(Response& response);

// The answer to a score once the writer is done with it.
Response StoredResponse(unsigned version, bool keepAlive, StoreOutcome outcome);

// A plain-text answer with a one-line reason.
Response TextResponse(http::status status, unsigned version, bool keepAlive,
                      const std::string& text);

// The HTTP version to answer a request of `requested` in: 1.0 for 1.0, else 1.1.
unsigned AnswerVersion(unsigned requested);
