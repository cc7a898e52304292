/*
 * Builds the core from the builder and configuration, then routes page calls and events. The
 * constructor moves in the builder's plug-ins, hooks and states and appends the built-in plug-ins
 * after them. route checks the calling window's grants before a plug-in sees a call and sends
 * other calls to the dispatcher. Events go to listening pages, are held (up to max_held_events)
 * after page_lost for events the lost page listened to, and are released when listen names them
 * again.
 */
#include "shell/core.hpp"

#include "shell/builtin_plugins.hpp"
#include "shell/window.hpp"

#include <sodium.h>

#include <algorithm>

namespace shell {

namespace {

// Takes 24 random bytes from libsodium and writes them as 48 hex digits. The buffer has one more
// byte for the terminator that sodium_bin2hex writes.
std::string random_key()
{
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// "plugin:{group}|{operation}" → {group, operation}
std::optional<std::pair<std::string, std::string>> split_operation(const std::string& name)
{
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    // "plugin:window|set_size" gives {"window", "set_size"}. A "plugin:" name without a bar fails
    // here and therefore goes to the invoke handler instead.
    auto bar = name.find('|', prefix.size());
    if (bar == std::string::npos) return std::nullopt;
    return std::pair{name.substr(prefix.size(), bar - prefix.size()), name.substr(bar + 1)};
}

}  // namespace

Core::Core(Builder&& builder, Config config_record)
    : config(std::move(config_record)),
      key(random_key()),
      plugins(std::move(builder.m_plugins)),
      invoke_handler(std::move(builder.m_invoke_handler)),
      window_hooks(std::move(builder.m_window_hooks))
{
    for (auto& [type, state] : builder.m_states) states.emplace(type, std::move(state));
    // Appended last, so a builder plug-in that uses a built-in group name is tried first.
    for (auto& plugin : builtin_plugins()) plugins.push_back(std::move(plugin));
}

Core::~Core() = default;

void Core::route(Call call, const std::string& window_label)
{
    const AppHandle app = handle();
    if (auto operation = split_operation(call.name)) {
        const auto& [group, name] = *operation;
        const Capability* grants = capability(window_label);
        // Grants are stored as "group:operation", while the rejection text writes
        // "group.operation".
        if (!grants || !grants->operations.contains(group + ":" + name)) {
            call.responder.reject(group + "." + name + " not allowed on window `" + window_label + "`");
            return;
        }
        for (auto& plugin : plugins) {
            // A plug-in returning false passes the call on to any later plug-in with the same
            // group name.
            if (plugin->name() == group && plugin->handle(name, call, app)) return;
        }
    } else if (invoke_handler && invoke_handler(call, app)) {
        return;
    }
    // A plug-in that answered but returned false is not answered a second time.
    if (!call.responder.answered()) call.responder.reject("Command " + call.name + " not found");
}

void Core::emit_on_main(const std::string& event, const std::string& payload_json)
{
    // An event that is neither listened to nor awaited is dropped. An awaited event is also
    // dropped once 64 are already held.
    if (listened_events.contains(event)) dispatch(event, payload_json);
    else if (m_awaited_events.contains(event) && m_held_events.size() < max_held_events)
        m_held_events.emplace_back(event, payload_json);
}

void Core::listen(const std::string& event)
{
    listened_events.insert(event);
    // erase returns 0 when the lost page never listened to this event, in which case nothing can
    // be held for it.
    if (!m_awaited_events.erase(event)) return;
    // stable_partition moves this event's entries to the end while keeping the order they were
    // sent in. They are copied out before being erased, then dispatched.
    auto held = std::ranges::stable_partition(m_held_events, [&](const auto& item) { return item.first != event; });
    std::vector<std::pair<std::string, std::string>> due(held.begin(), held.end());
    m_held_events.erase(held.begin(), held.end());
    for (const auto& [name, payload] : due) dispatch(name, payload);
}

void Core::page_lost()
{
    // Awaited events accumulate across repeated losses. Clearing listened_events makes new events
    // wait for the new page instead of going to the page that is loading.
    m_awaited_events.insert(listened_events.begin(), listened_events.end());
    listened_events.clear();
}

void Core::dispatch(const std::string& event, const std::string& payload_json)
{
    // The event name is encoded as a JSON string so it forms a valid script literal. The payload
    // is inserted unchanged because it is already JSON text.
    std::string script = "window.__VELACAST_INTERNALS__.dispatch(" + json::write(json::Json(event)) + "," + payload_json + ")";
    for (auto& [label, window] : windows) window->evaluate(script);
}

void Core::window_event(const std::string& window_label, WindowEvent event)
{
    const AppHandle app = handle();
    for (auto& hook : window_hooks) hook(window_label, event, app);
}

Window* Core::window(const std::string& label)
{
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
}

const std::string& Core::main_window_label() const
{
    // A static empty string keeps the returned reference valid.
    static const std::string none;
    return config.windows.empty() ? none : config.windows.front().label;
}

const Capability* Core::capability(const std::string& window_label) const
{
    // The first capability listed for the window wins; any later ones for the same label are never
    // consulted.
    for (const auto& capability : config.capabilities)
        if (capability.window == window_label) return &capability;
    return nullptr;
}

}  // namespace shell
