/*
 * Implements the handle by forwarding each member to the shared Core it holds: events and other
 * work reach the main thread through the core's main queue, tasks go to its task runtime, and
 * states and channels are looked up in the core's maps and channel registry. Writing the clipboard
 * runs on the main thread: directly when the caller already owns the default main context,
 * otherwise by posting the work and blocking on a promise until it has run.
 */
#include "shell/app_handle.hpp"

#include "shell/core.hpp"
#include "shell/user_dirs.hpp"

#include "base/os_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <unistd.h>

namespace shell {

Core& core_of(const AppHandle& app)
{
    return *app.m_core;
}

void AppHandle::emit(std::string_view event, const json::Json& payload) const
{
    // The event name is copied into a std::string and the payload is written to text here, on the
    // calling thread, because the work runs later and a captured view or reference could by then
    // point at freed data. The captured shared_ptr keeps the core alive until the work has run.
    run_on_main([core = m_core, event = std::string(event), payload = json::write(payload)] {
        core->emit_on_main(event, payload);
    });
}

void AppHandle::run_on_main(std::move_only_function<void()> work) const
{
    m_core->main_queue.post(std::move(work));
}

void AppHandle::spawn_task(std::move_only_function<void()> work, std::string_view lane) const
{
    m_core->tasks.spawn(std::move(work), lane);
}

void* AppHandle::state_by_type(std::type_index type) const
{
    auto found = m_core->states.find(type);
    // A type that was stored with a null pointer is treated like a type that was never stored.
    if (found == m_core->states.end() || !found->second) {
        std::fprintf(stderr, "no state of type %s was stored at set-up\n", type.name());
        std::abort();
    }
    return found->second.get();
}

Result<std::shared_ptr<Channel>> AppHandle::channel(const json::Value& reference) const
{
    auto text = json::read_string(reference);
    if (!text) return fail(text.error());
    auto id = parse_channel_reference(*text);
    // A reference that does not parse never reaches the registry and gives a null channel, so both
    // cases end in the same error text.
    std::shared_ptr<ShellChannel> channel = id ? m_core->channels.take(*id) : nullptr;
    if (!channel) return fail("invalid channel value `" + *text + "`, expected a channel made by the page");
    return std::shared_ptr<Channel>(std::move(channel));
}

Result<std::filesystem::path> AppHandle::resource_dir() const
{
    std::error_code error;
    // On Linux this link names the running executable, e.g. /usr/bin/app, whose folder is
    // /usr/bin.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("Could not find the program's resource folder: " + os_error_text(error.value()));
    auto folder = executable.parent_path();
    // Installed as <prefix>/bin/velacast, the resources lie in <prefix>/lib/velacast.
    auto installed = folder.parent_path() / "lib" / "velacast";
    // For /usr/bin/app this tries /usr/lib/velacast and returns it if it is a directory. For
    // /home/u/build/app the folder is not "bin", so /home/u/build is returned. A failing
    // is_directory only sets error and yields false.
    if (folder.filename() == "bin" && std::filesystem::is_directory(installed, error)) return installed;
    return folder;
}

std::optional<std::filesystem::path> AppHandle::user_dir(UserDir which) const
{
    switch (which) {
    case UserDir::Videos: return shell::user_dir("VIDEOS");
    case UserDir::Pictures: return shell::user_dir("PICTURES");
    case UserDir::Download: return shell::user_dir("DOWNLOAD");
    }
    // Reached only for a value outside the three enumerators.
    return std::nullopt;
}

Result<void> AppHandle::write_clipboard_text(std::string text) const
{
    auto put = [](const std::string& text) {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<int>(text.size()));
    };
    // Owning the default context means this is the main thread. Posting and then waiting here
    // would deadlock, because the queue cannot run while this thread blocks.
    if (g_main_context_is_owner(g_main_context_default())) {
        put(text);
        return {};
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing done by reference is sound only because this function waits on the future below
    // before returning, so done outlives the posted work.
    run_on_main([text = std::move(text), &done, put] {
        put(text);
        done.set_value();
    });
    finished.wait();
    return {};
}

}  // namespace shell
