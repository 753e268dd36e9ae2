#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct _AtspiAccessible;
struct _AtspiEventListener;

// What a screen reader sees of another process, read through AT-SPI (libatspi)
// on the session's accessibility bus. Kept free of Qt: GLib's headers and
// Qt's keywords do not mix. Every call asks the program: libatspi caches only
// while its own main loop (atspi_event_main) runs, and here Qt's runs GLib's.
class TAccessible
{
public:
    TAccessible() = default;
    explicit TAccessible(_AtspiAccessible* object); // takes a reference of its own

    explicit operator bool() const { return FObject != nullptr; }
    bool operator==(const TAccessible& other) const { return FObject == other.FObject; }

    std::string role() const; // AT-SPI's role name: "push button", "frame" ...
    std::string name() const;
    std::string description() const;
    std::set<std::string> states() const; // "editable", "read-only", "focusable" ...
    std::vector<std::string> actions() const;
    bool doAction(const std::string& action) const;
    std::string text() const; // the whole text of one with a text interface
    std::int64_t processId() const;
    TAccessible parent() const;
    std::vector<TAccessible> children() const;

    // The first of this one and its descendants with `role` and `name`, depth first.
    TAccessible find(const std::string& role, const std::string& name) const;

private:
    std::shared_ptr<_AtspiAccessible> FObject;
};

// Connects to the accessibility bus; false when there is none.
bool AtSpiInit();
// The accessible applications on the desktop that process `pid` runs.
std::vector<TAccessible> ApplicationsOf(std::int64_t pid);

// An AT-SPI event as it arrived: its source and its first detail.
struct TAtSpiEvent {
    TAccessible source;
    int detail1 = 0;
};

// The events of one type ("object:state-changed:showing") while it lives;
// they arrive through the GLib main loop, which Qt's event loop runs.
class TAtSpiEvents
{
public:
    explicit TAtSpiEvents(const std::string& type);
    ~TAtSpiEvents();
    TAtSpiEvents(const TAtSpiEvents&) = delete;
    TAtSpiEvents& operator=(const TAtSpiEvents&) = delete;

    bool registered() const { return FRegistered; }
    std::deque<TAtSpiEvent>& received() { return FReceived; }

private:
    static void Arrived(struct _AtspiEvent* event, void* self);

    std::string FType;
    _AtspiEventListener* FListener = nullptr;
    bool FRegistered = false;
    std::deque<TAtSpiEvent> FReceived;
};
