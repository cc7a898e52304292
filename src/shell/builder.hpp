#pragma once
// Building and running the shell application: plug-ins, managed state, the command dispatcher and the
// window-event hook go into a Builder; build() turns it and the configuration into an App, whose run()
// owns the main thread until the last window is gone.

#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/call.hpp"
#include "shell/config.hpp"
#include "shell/plugin.hpp"

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace shell {

// What a window reports to the window-event hooks. WebProcessTerminated: the process that ran the
// window's page ended under it (a crash, a kill, the memory limit); the page is gone, and once the hooks
// have returned the shell loads it again (after a pause, or not at all, when it keeps dying).
enum class WindowEvent { Resized, CloseRequested, Destroyed, ScaleFactorChanged, WebProcessTerminated };

// Called on the main thread for every page call that is not the shell's or a plug-in's. Returns true when
// it took the call (and with it the responder); false leaves the call unanswered for the shell.
using InvokeHandler = std::function<bool(Call& call, const AppHandle& app)>;
// Called on the main thread for every event of every window, with the window's label.
using WindowEventHook = std::function<void(const std::string& window, WindowEvent event, const AppHandle& app)>;

class App;

class Builder {
public:
    Builder() = default;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> state)
    {
        m_states.emplace_back(typeid(T), std::move(state));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& on_window_event(WindowEventHook hook);

    // Initialises the toolkit and registers the application object under the configuration's identifier.
    // Fails without a display, or when a plug-in cannot start.
    Result<App> build(Config config) &&;

private:
    friend class App;
    friend class Core;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> m_states;
    InvokeHandler m_invoke_handler;
    std::vector<WindowEventHook> m_window_hooks;
};

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    // Runs the event loop on the calling thread, which must be the main thread. A second instance of the
    // identifier hands an activation to the first and returns 0 without a window. Otherwise the loop
    // opens the configured windows, runs until the last one is gone and returns the exit code.
    int run();

private:
    friend class Builder;
    explicit App(std::shared_ptr<Core> core);
    std::shared_ptr<Core> m_core;
};

}  // namespace shell
