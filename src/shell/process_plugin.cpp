// The process plug-in: "restart" ends the program and starts its file again, which after an update is
// the new program. The windows are destroyed first, so the window hooks stop whatever the program runs
// (its sessions) as on a normal close; the application's name on the session bus is given up, so the new
// process becomes the running instance instead of handing itself over to this one; then the process
// replaces itself with the program file (same process id, environment and standard streams).
//
// A restart is refused while the page can still hear it when the program file cannot run here (not
// executable, not a program, one for another kind of machine, or one that this system's loader does not
// load, for a library or a symbol version it needs is missing); the running program's own file is
// then put back in its place, so the user keeps a program. Before exec, the process's children are
// reaped and every descriptor is marked close-on-exec. Should exec fail even so, the running program's
// file is put back and started instead, so the program comes back as it was.
//
// Threads: the check and the putting back run as a task on a worker; the restart on the main thread.

#include "shell/core.hpp"
#include "shell/plugins.hpp"
#include "shell/restart.hpp"
#include "shell/window.hpp"

#include "base/os_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace shell {

namespace {

void destroy_windows(Core& core)
{
    std::vector<GtkWidget*> toplevels;
    for (auto& [label, window] : core.windows) toplevels.push_back(gtk_widget_get_toplevel(GTK_WIDGET(window->view())));
    for (GtkWidget* toplevel : toplevels) gtk_widget_destroy(toplevel);
}

// Synchronous, so the bus has dropped the name before the new process asks for it.
void release_bus_name(Core& core)
{
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(core.application.get()));
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", core.config.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    GErrorPtr ignored(error);
    if (reply) g_variant_unref(reply);
}

void start(const std::filesystem::path& program)
{
    const char* arguments[] = {program.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(arguments));
}

void restart(Core& core, const std::filesystem::path& program)
{
    destroy_windows(core);
    release_bus_name(core);
    reap_children();
    close_descriptors_on_exec();
    std::fflush(nullptr);
    start(program);
    // The windows are gone: the page can no longer be told. Bring the program back as it was.
    std::fprintf(stderr, "the program could not be started again: %s\n", os_error_text(errno).c_str());
    auto restored = put_back_running_program(program);
    if (!restored) std::fprintf(stderr, "%s\n", restored.error().text.c_str());
    std::fflush(nullptr);
    start(restored ? program : std::filesystem::path("/proc/self/exe"));
    std::fprintf(stderr, "the previous program could not be started either: %s\n", os_error_text(errno).c_str());
    std::_Exit(1);
}

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }

    Result<void> setup(const AppHandle&, const Config&) override
    {
        std::error_code error;
        m_program = std::filesystem::read_symlink("/proc/self/exe", error);
        return {};
    }

    bool handle(std::string_view operation, Call& call, const AppHandle& app) override
    {
        if (operation != "restart") return false;
        // On a worker: putting the previous program back copies and flushes a file of tens of megabytes.
        app.spawn_task([app, program = m_program, responder = std::move(call.responder)]() mutable {
            if (auto runnable = check_runnable(program); !runnable) {
                std::string text = "The program cannot be started again: " + runnable.error().text;
                if (!program.empty()) {
                    auto restored = put_back_running_program(program);
                    text += restored ? "; the running version was put back" : "; " + restored.error().text;
                }
                return responder.reject(text);
            }
            // No answer: once exec succeeds there is no page to answer, and before that nothing has failed.
            app.run_on_main([&core = core_of(app), program, responder = std::move(responder)]() mutable {
                restart(core, program);
            });
        });
        return true;
    }

private:
    std::filesystem::path m_program;  // the program's file as it was at start
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell
