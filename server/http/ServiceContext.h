#pragma once

#include <chrono>
#include <cstdint>

struct EdgeContext;
class RateLimiter;
class ScoreWriter;
class SessionRegistry;
class PublishedBoard;

// What every connection shares; it outlives all of them.
struct ServiceContext {
    PublishedBoard& table;
    ScoreWriter& writer;
    RateLimiter& rateLimiter;
    SessionRegistry& sessions;
    std::int32_t maxSpeed;
    std::chrono::seconds timeout;
    EdgeContext& edge;
};
