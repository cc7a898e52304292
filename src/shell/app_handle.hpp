#pragma once
// The handle to the running shell that commands, hooks and the program's own threads use. Copyable and
// cheap; every member may be called from any thread unless it says otherwise.

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "shell/channel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace shell {

class Core;
class AppHandle;
Core& core_of(const AppHandle& app);  // the shell's own parts only

enum class UserDir { Videos, Pictures, Download };

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

    // Sends an event to every page that listens to it. Failures are ignored.
    void emit(std::string_view event, const json::Json& payload) const;

    // Runs `work` on the main thread, soon, in the order posted. The one way for other threads to reach
    // the toolkit.
    void run_on_main(std::move_only_function<void()> work) const;

    // Runs `work` on the task runtime's worker threads. Tasks may block; the runtime adds workers while
    // every worker is busy. Tasks of one lane wait only for each other when their lane is full, never
    // for another lane's (task_runtime.hpp).
    void spawn_task(std::move_only_function<void()> work, std::string_view lane = {}) const;

    // The state object of type T stored at set-up; it lives as long as the process. Asking for a type
    // that set-up never stored is a broken invariant: it writes a message to stderr and aborts.
    template <class T>
    T& state() const
    {
        return *static_cast<T*>(state_by_type(typeid(T)));
    }

    // Resolves a channel reference that the page passed as a command argument and hands the channel
    // over: the caller's holders own it from now on, and its descriptors close when the last of them
    // lets it go. Errors read "invalid channel value `{}`...".
    Result<std::shared_ptr<Channel>> channel(const json::Value& reference) const;

    // The application's resource directory (where resources/scrcpy-server lies below): the folder of
    // the running program, or <prefix>/lib/velacast for a program installed as <prefix>/bin/velacast.
    // Error: "Could not find the program's resource folder: {}" with the system's error text.
    Result<std::filesystem::path> resource_dir() const;

    // The user's Videos, Pictures or Download folder from the XDG user-dirs file; none when unset.
    std::optional<std::filesystem::path> user_dir(UserDir which) const;

    // Puts text on the desktop clipboard. Blocks until the main thread has done it; must not be called
    // on the main thread itself.
    Result<void> write_clipboard_text(std::string text) const;

private:
    friend Core& core_of(const AppHandle& app);
    // Never null: aborts for a type that was never stored.
    void* state_by_type(std::type_index type) const;
    std::shared_ptr<Core> m_core;
};

}  // namespace shell
