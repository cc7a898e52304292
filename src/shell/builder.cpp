#include "shell/builder.hpp"

#include "shell/core.hpp"
#include "shell/scheme.hpp"
#include "shell/window.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

// The page's storage (its settings) persists in the user's data folder, under the identifier.
GObjectPtr<WebKitWebContext> make_web_context(Core& core)
{
    std::string data = std::string(g_get_user_data_dir()) + "/" + core.config.identifier;
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + core.config.identifier;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    auto context = adopt(webkit_web_context_new_with_website_data_manager(manager));
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Our web-process extension (the direct road of the page's channels) lies beside the program's
    // resources; without it (or without a resource folder) the page's channels take the stream of our URI
    // scheme, which the scheme says once.
    if (auto resources = core.handle().resource_dir()) {
        auto extensions = *resources / "web-extensions";
        webkit_web_context_set_web_extensions_directory(context.get(), extensions.c_str());
    }
    register_page_scheme(core, context.get());
    return context;
}

// The loop has started: open the configured windows, or bring them forward on a later activation.
void on_activate(GApplication*, gpointer data)
{
    Core& core = *static_cast<Core*>(data);
    if (!core.windows.empty()) {
        for (auto& [label, window] : core.windows) gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->view()))));
        return;
    }
    for (const auto& config : core.config.windows) {
        auto window = Window::create(core, config);
        if (!window) {
            std::fprintf(stderr, "error while running velacast application: failed to setup app: %s\n",
                         window.error().text.c_str());
            std::abort();
        }
        core.windows.emplace(config.label, std::move(*window));
    }
}

}  // namespace

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook)
{
    m_window_hooks.push_back(std::move(hook));
    return *this;
}

Result<App> Builder::build(Config config) &&
{
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: no display could be opened");
    auto core = std::make_shared<Core>(std::move(*this), std::move(config));
    core->application = adopt(gtk_application_new(core->config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(core->application.get(), "activate", G_CALLBACK(on_activate), core.get());

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(core->application.get()), nullptr, &error)) {
        GErrorPtr owned(error);
        return fail(std::string("failed to register the application: ") + (error ? error->message : "unknown error"));
    }
    // A second instance only hands an activation to the first; it builds nothing else.
    if (g_application_get_is_remote(G_APPLICATION(core->application.get()))) return App(core);

    // Probed before WebKit first touches EGL: the probe terminates the display it initialised.
    core->rendering = choose_rendering(probe_rendering());
    g_debug("compositing: %s", core->rendering.reason.c_str());
    core->web_context = make_web_context(*core);
    const AppHandle app = core->handle();
    for (auto& plugin : core->plugins) {
        auto ready = plugin->setup(app, core->config);
        if (!ready) return fail("plug-in " + std::string(plugin->name()) + " failed to start: " + ready.error().text);
    }
    return App(core);
}

App::App(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

int App::run()
{
    return g_application_run(G_APPLICATION(m_core->application.get()), 0, nullptr);
}

}  // namespace shell
