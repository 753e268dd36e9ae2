#pragma once

#include <chrono>
#include <cstdint>

class ConnectionCounts;
struct EdgeContext;
class RateLimiter;
class ScoreWriter;
class SessionRegistry;
class PublishedBoard;

// What a connection uses besides itself; it outlives all of them. Each
// network thread has its own, naming the same shared parts and its own
// registry of connections.
struct ServiceContext {
    PublishedBoard& table;
    ScoreWriter& writer;
    RateLimiter& rateLimiter;
    ConnectionCounts& connections; // shared by every network thread
    SessionRegistry& sessions;     // this network thread's own
    std::int32_t maxSpeed;
    std::chrono::seconds timeout;
    EdgeContext& edge;
};
