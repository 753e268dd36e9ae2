#pragma once

#include <cstdint>

// What a stopping service, or one at its connection cap, asks of an open
// connection; SessionRegistry holds connections by this alone.
class Drainable
{
public:
    // Finish the request under way and close; may be called from any thread.
    virtual void Drain() = 0;

    // When it began to wait for its next request, kept alive after an answer
    // (steady-clock nanoseconds), or 0 while it does anything else.
    virtual std::int64_t IdleSince() const { return 0; }
    // Claims it, idle since `since`, for closing: false when it has begun
    // anything else since, or another claim came first.
    virtual bool ClaimIdle(std::int64_t /*since*/) { return false; }
    // Closes a claimed connection to make room for another, unless it has
    // begun a request meanwhile; may be called from any thread.
    virtual void CloseIdle() {}

protected:
    Drainable() = default;
    ~Drainable() = default;
    Drainable(const Drainable&) = delete;
    Drainable& operator=(const Drainable&) = delete;
};
