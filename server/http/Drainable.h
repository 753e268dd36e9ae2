#pragma once

// What a stopping service asks of an open connection; SessionRegistry holds
// connections by this alone.
class Drainable
{
public:
    // Finish the request under way and close; may be called from any thread.
    virtual void Drain() = 0;

protected:
    Drainable() = default;
    ~Drainable() = default;
    Drainable(const Drainable&) = delete;
    Drainable& operator=(const Drainable&) = delete;
};
