/*
 * Starts the program in order. make_builder registers the plug-ins, the AppState registry, the
 * command dispatcher and the window hook on a shell builder. run_with then builds the
 * configuration on a dedicated large-stack thread and joins it before going on. It builds and runs
 * the shell, and ends the process with the loop's code without running static destructors. Any
 * failure on the way prints a message and aborts.
 */
#include "lib/run.hpp"

#include "base/os_error.hpp"
#include "lib/app_context.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/embedded.hpp"
#include "lib/window_hook.hpp"
#include "shell/plugins.hpp"
#include "update/updater_plugin.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace lib {

namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes, the 8 MiB named in the failure text below.
constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

// Shared between caller and thread. The caller fills files; the thread moves them out and fills
// config; the caller reads config only after the join.
struct ConfigurationJob {
    shell::EmbeddedFiles files;
    std::optional<shell::Config> config;
};

void* context_thread_body(void* argument)
{
    auto* job = static_cast<ConfigurationJob*>(argument);
    // If config is still empty after the join, build_configuration treats the build as failed.
    job->config = generate_app_context(std::move(job->files));
    return nullptr;
}

// stderr is flushed by hand because abort does not flush stdio buffers.
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

shell::Builder make_builder()
{
    shell::Builder builder;
    builder.plugin(shell::make_opener_plugin())
        .plugin(shell::make_clipboard_plugin())
        .plugin(update::make_updater_plugin())
        .plugin(shell::make_process_plugin())
        .manage(std::make_shared<AppState>())
        .invoke_handler(invoke_handler)
        .on_window_event(on_window_destroyed);
    return builder;
}

shell::Config build_configuration()
{
    ConfigurationJob job{embedded::files(), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, configuration_stack_size);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, context_thread_body, &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number rather than setting errno, so that number is what
    // os_error_text receives.
    if (error != 0) die("unable to create thread with 8MiB stack: " + os_error_text(error));
    pthread_setname_np(thread, "configuration");
    // The join blocks until the thread ends. job lives on this stack, so the thread must finish
    // before this function returns.
    if (pthread_join(thread, nullptr) != 0 || !job.config) die("building the configuration failed");
    return std::move(*job.config);
}

void run_with(shell::Builder builder)
{
    auto config = build_configuration();
    auto app = std::move(builder).build(std::move(config));
    if (!app) die("error while running velacast application: " + app.error().text);
    int code = app->run();
    // End at once: detached session threads may still run, so no static destructor may run under them.
    std::fflush(nullptr);
    // _exit skips atexit handlers and stdio flushing, which is why every stream is flushed just
    // above.
    _exit(code);
}

void run()
{
    run_with(make_builder());
}

}  // namespace lib
