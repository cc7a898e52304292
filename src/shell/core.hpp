#pragma once
// The shell's own state, shared by its parts (bridge, scheme, windows, plug-ins). Internal to src/shell.
//
// Threads: everything here is touched on the main thread only, except where a member says otherwise
// (the main queue, the task runtime and the channel registry are thread-safe; the configuration, the key
// and the states are immutable once the application is built).

#include "shell/builder.hpp"
#include "shell/gobject.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_channel.hpp"
#include "shell/rendering_mode.hpp"
#include "shell/task_runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace shell {

class Window;

inline constexpr const char* page_scheme = "velacast";
inline constexpr const char* page_origin = "velacast://localhost";

class Core : public std::enable_shared_from_this<Core> {
public:
    Core(Builder&& builder, Config config);
    ~Core();

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Delivers one page call: shell and plug-in operations after the grant check, everything else to the
    // dispatcher; a call nobody takes is rejected with "Command {} not found". Main thread.
    void route(Call call, const std::string& window);

    // Sends an event to the pages that listen to it. Main thread. An event that a lost page listened to
    // waits for the new page instead (page_lost).
    void emit_on_main(const std::string& event, const std::string& payload_json);

    // The page listens to `event` from now on; the events of that name held for it arrive at once, in the
    // order sent. Main thread.
    void listen(const std::string& event);

    // The page is gone with its process and a new one loads: from now on, the events that the lost page
    // listened to are held until the new page listens to them, so that what the loss ended (a recording
    // finished) still reaches the user. Main thread.
    void page_lost();
    static constexpr std::size_t max_held_events = 64;  // later ones are dropped

    // Window events go to every hook. Main thread.
    void window_event(const std::string& window, WindowEvent event);

    Window* window(const std::string& label);
    // The program's one window: the first the configuration lists ("" when it lists none).
    const std::string& main_window_label() const;
    const Capability* capability(const std::string& window) const;

    // immutable after build
    const Config config;
    const std::string key;  // made anew at every start; page calls without it are refused
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    InvokeHandler invoke_handler;
    std::vector<WindowEventHook> window_hooks;
    RenderingChoice rendering;  // chosen once, before the web context exists

    // thread-safe
    MainQueue main_queue;
    TaskRuntime tasks;
    ChannelRegistry channels;

    // main thread only
    GObjectPtr<GtkApplication> application;
    GObjectPtr<WebKitWebContext> web_context;
    std::map<std::string, std::unique_ptr<Window>> windows;
    std::set<std::string> listened_events;

private:
    void dispatch(const std::string& event, const std::string& payload_json);

    // main thread only
    std::set<std::string> m_awaited_events;  // listened to by a lost page, not yet by the new one
    std::vector<std::pair<std::string, std::string>> m_held_events;  // event and payload, in the order sent
};

}  // namespace shell
