// The process plug-in: "restart" ends the program and starts its file again, which after an update is
// the new program. The windows are destroyed first, so the window hooks stop whatever the program runs
// (its sessions) as on a normal close; the application's name on the session bus is given up, so the new
// process becomes the running instance instead of handing itself over to this one; then the process
// replaces itself with the program file (same process id, environment and standard streams).
//
// Threads: main thread only.

#include "shell/core.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"

#include "base/os_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

void restart(Core& core, const std::filesystem::path& program)
{
    destroy_windows(core);
    release_bus_name(core);
    std::fflush(nullptr);
    const char* arguments[] = {program.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(arguments));
    // Nothing is left to report to: the windows are gone, and the loop ends with them.
    std::fprintf(stderr, "the program could not be started again: %s\n", os_error_text(errno).c_str());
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
        if (m_program.empty() || ::access(m_program.c_str(), X_OK) != 0) {
            call.responder.reject("The program cannot be started again: " + os_error_text(m_program.empty() ? ENOENT : errno));
            return true;
        }
        call.responder.resolve(json::Json(nullptr));
        app.run_on_main([&core = core_of(app), program = m_program] { restart(core, program); });
        return true;
    }

private:
    std::filesystem::path m_program;  // the program's file as it was at start
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell
