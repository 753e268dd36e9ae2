/*
 * Reads and drives the widgets of other processes through libatspi, keeping each remote object in
 * a handle that shares one GObject reference. An empty handle answers with empty values, and
 * failed calls drop their error, so callers see missing data and not a reason. Searches go down
 * through children(), starting from the desktop in ApplicationsOf(). TAtSpiEvents instead collects
 * what a listener callback delivers while the main loop runs.
 */
#include "AtSpi.h"

#include <atspi/atspi.h>

namespace
{

// GLib strings and errors handed over to us.
std::string Take(gchar* text)
{
    // A failed call returns null, which reads as empty text; g_free accepts null.
    std::string taken = text ? text : "";
    g_free(text);
    return taken;
}

// GLib wants the error pointer to be null before each call, so every call gets a fresh one of
// these. The overloaded & lets it be passed as a GError**, and the destructor frees whatever was
// set.
struct TNoError {
    GError* error = nullptr;
    ~TNoError()
    {
        if (error)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
};

} // namespace

TAccessible::TAccessible(AtspiAccessible* object)
{
    if (!object)
        return;
    g_object_ref(object);
    // Copies of the handle share this one reference; it is given back when the last copy goes.
    FObject.reset(object, [](AtspiAccessible* held) { g_object_unref(held); });
}

std::string TAccessible::role() const
{
    TNoError error;
    return FObject ? Take(atspi_accessible_get_role_name(FObject.get(), &error)) : std::string();
}

std::string TAccessible::name() const
{
    TNoError error;
    return FObject ? Take(atspi_accessible_get_name(FObject.get(), &error)) : std::string();
}

std::string TAccessible::description() const
{
    TNoError error;
    return FObject ? Take(atspi_accessible_get_description(FObject.get(), &error)) : std::string();
}

std::set<std::string> TAccessible::states() const
{
    std::set<std::string> names;
    if (!FObject)
        return names;
    AtspiStateSet* set = atspi_accessible_get_state_set(FObject.get());
    if (!set)
        return names;
    // The enum class has to stay referenced while its values are looked up, since the nicks
    // returned belong to it. They are copied into the set before the release below.
    auto* type = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    GArray* states = atspi_state_set_get_states(set);
    for (guint i = 0; states && i < states->len; ++i) {
        const GEnumValue* value = g_enum_get_value(type, g_array_index(states, AtspiStateType, i));
        if (value)
            names.insert(value->value_nick);
    }
    if (states)
        g_array_free(states, TRUE);
    g_type_class_unref(type);
    g_object_unref(set);
    return names;
}

std::vector<std::string> TAccessible::actions() const
{
    std::vector<std::string> names;
    if (!FObject)
        return names;
    TNoError error;
    AtspiAction* action = ATSPI_ACTION(FObject.get());
    const gint count = atspi_action_get_n_actions(action, &error);
    for (gint i = 0; i < count; ++i) {
        TNoError nameError;
        // A name that cannot be read is kept as an empty entry, so that positions in the list
        // remain AT-SPI's action indices, which doAction() relies on.
        names.push_back(Take(atspi_action_get_action_name(action, i, &nameError)));
    }
    return names;
}

// Looks the name up in actions() and runs the action at that index, the first one if names repeat.
// An empty handle has no actions, so the loop never reaches the cast.
bool TAccessible::doAction(const std::string& action) const
{
    const std::vector<std::string> names = actions();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == action) {
            TNoError error;
            return atspi_action_do_action(ATSPI_ACTION(FObject.get()), gint(i), &error);
        }
    }
    return false;
}

std::string TAccessible::text() const
{
    TNoError error;
    // The end offset -1 stands for the end of the text.
    return FObject ? Take(atspi_text_get_text(ATSPI_TEXT(FObject.get()), 0, -1, &error))
                   : std::string();
}

std::int64_t TAccessible::processId() const
{
    TNoError error;
    return FObject ? atspi_accessible_get_process_id(FObject.get(), &error) : 0;
}

TAccessible TAccessible::parent() const
{
    TNoError error;
    if (!FObject)
        return {};
    AtspiAccessible* parent = atspi_accessible_get_parent(FObject.get(), &error);
    // The call handed us a reference and the handle takes another, so ours is dropped, but only
    // after wrapping, or the object could be freed first.
    TAccessible wrapped(parent);
    if (parent)
        g_object_unref(parent);
    return wrapped;
}

std::vector<TAccessible> TAccessible::children() const
{
    std::vector<TAccessible> list;
    if (!FObject)
        return list;
    TNoError error;
    const gint count = atspi_accessible_get_child_count(FObject.get(), &error);
    for (gint i = 0; i < count; ++i) {
        TNoError childError;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(FObject.get(), i, &childError);
        // A child may vanish between the count and this call. It is skipped, so positions in the
        // list can differ from AT-SPI's indices.
        if (!child)
            continue;
        list.emplace_back(child);
        g_object_unref(child);
    }
    return list;
}

TAccessible TAccessible::find(const std::string& role, const std::string& name) const
{
    if (!FObject)
        return {};
    // The name is asked for only when the role fits, which saves a call to the other process for
    // most mismatches.
    if (this->role() == role && this->name() == name)
        return *this;
    for (const TAccessible& child : children())
        if (TAccessible found = child.find(role, name))
            return found;
    return {};
}

bool AtSpiInit()
{
    // 0 once connected, 1 when already connected; a missing bus fails later.
    atspi_init();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return false;
    // The desktop was fetched only to see whether there is one.
    g_object_unref(desktop);
    return true;
}

std::vector<TAccessible> ApplicationsOf(std::int64_t pid)
{
    std::vector<TAccessible> found;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return found;
    for (const TAccessible& application : TAccessible(desktop).children()) {
        if (application.processId() == pid)
            found.push_back(application);
    }
    g_object_unref(desktop);
    return found;
}

TAtSpiEvents::TAtSpiEvents(const std::string& type) : FType(type)
{
    // The listener keeps this object's address, which is why the class cannot be copied.
    FListener = atspi_event_listener_new(&TAtSpiEvents::Arrived, this, nullptr);
    TNoError error;
    FRegistered = atspi_event_listener_register(FListener, FType.c_str(), &error);
}

TAtSpiEvents::~TAtSpiEvents()
{
    TNoError error;
    if (FRegistered)
        atspi_event_listener_deregister(FListener, FType.c_str(), &error);
    g_object_unref(FListener);
}

void TAtSpiEvents::Arrived(AtspiEvent* event, void* self)
{
    // The handle takes its own reference to the source before the event, which the callback owns,
    // is freed.
    static_cast<TAtSpiEvents*>(self)->FReceived.push_back(
        {TAccessible(event->source), event->detail1});
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}
