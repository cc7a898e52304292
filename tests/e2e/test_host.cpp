// The program as it ships, plus a test driver: a plug-in that reads scripts from standard input, runs
// each in the page of window `main` and writes the awaited result to standard output, one JSON line
// per script ("@@{"id":…,"ok":…,"value"|"error":…}"). Only tests build this host; the shipped program
// has no such driver.
//
// It also grants the page four extra operations: "test:stream" sends messages into a channel from a
// worker thread (channel tests and benchmarks; each message stamped with CLOCK_MONOTONIC), "test:emit" emits an event from a worker thread, and
// "test:close" closes the window as its close button does, "test:loop_stall" tells the longest
// time the main loop was blocked, and "test:rendering" tells WebKit's hardware-acceleration policy of the
// window's webview as WebKit reports it ("never", "always" or "on-demand").
//
// The updater's settings come from VELACAST_TEST_UPDATE_ENDPOINT and VELACAST_TEST_UPDATE_PUBKEY when
// they are set, so a test can point it at its own server and key. A host built with VELACAST_TEST_VERSION
// calls itself that version: it plays the next release in the update test.

#include "base/write_signals.hpp"
#include "lib/run.hpp"
#include "shell/core.hpp"
#include "shell/window.hpp"

#include <gio/gunixinputstream.h>
#include <time.h>

#include <cstdlib>
#include <cstdio>
#include <unistd.h>
#include <thread>

namespace {

void reply(std::int64_t id, bool ok, const std::string& payload_json)
{
    std::string line = "@@{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":") +
                       payload_json + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data)
{
    const auto id = static_cast<std::int64_t>(GPOINTER_TO_SIZE(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        reply(id, false, json::write(json::Json(error ? error->message : "script failed")));
        if (error) g_error_free(error);
        return;
    }
    gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    reply(id, true, text ? text : "null");
    g_free(text);
    g_object_unref(value);
}

class TestDriver final : public shell::Plugin {
public:
    std::string_view name() const override { return "test"; }

    Result<void> setup(const shell::AppHandle& app, const shell::Config&) override
    {
        m_app = std::make_unique<shell::AppHandle>(app);
        m_last_tick = g_get_monotonic_time();
        // The 2 ms timer that watches the main loop costs a few percent of a core; a benchmark of the
        // idle program turns it off.
        if (!g_getenv("VELACAST_TEST_HOST_NO_LOOP_WATCH")) g_timeout_add(2, &TestDriver::on_tick, this);
        GIOChannel* input = g_io_channel_unix_new(0);
        g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &TestDriver::on_input, this);
        g_io_channel_unref(input);
        return {};
    }

    bool handle(std::string_view operation, shell::Call& call, const shell::AppHandle& app) override
    {
        if (operation == "close") {
            // What the window's close button does: a close request, then the window's destruction.
            shell::Core& core = shell::core_of(app);
            if (auto* window = core.window(core.main_window_label()))
                gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->view()))));
            call.responder.resolve(json::Json(nullptr));
            return true;
        }
        if (operation == "emit") {
            // Emits from a worker thread, as the program's stream threads do.
            app.spawn_task([app, event = call.args.value("event", std::string()), payload = call.args.value("payload", json::Value())] {
                app.emit(event, json::Json::parse(payload.dump()));
            });
            call.responder.resolve(json::Json(nullptr));
            return true;
        }
        if (operation == "rendering") {
            shell::Core& core = shell::core_of(app);
            auto* window = core.window(core.main_window_label());
            if (!window) {
                call.responder.reject("no window");
                return true;
            }
            auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(window->view()));
            const char* name = policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER    ? "never"
                               : policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS ? "always"
                                                                                      : "on-demand";
            call.responder.resolve(json::Json(name));
            return true;
        }
        if (operation == "loop_stall") {
            // The longest time the main loop went without running a 2 ms timer, since the last ask.
            call.responder.resolve(json::Json(std::exchange(m_longest_gap_us, 0)));
            return true;
        }
        if (operation != "stream") return false;
        json::CommandArgs args(call.name, call.args);
        auto channel = app.channel(call.args.value("channel", json::Value()));
        auto count = args.read("count", json::read_u32);
        auto size = args.read("size", json::read_u32);
        auto interval_us = args.read("intervalUs", json::read_u32);
        const auto for_ms = call.args.value("forMs", std::uint32_t(0));  // 0: no time limit
        if (!channel || !count || !size || !interval_us) {
            call.responder.reject("bad stream arguments");
            return true;
        }
        app.spawn_task([channel = *channel, count = *count, size = *size, interval = *interval_us, for_ms,
                        responder = std::move(call.responder)]() mutable {
            // Each message: the sender's CLOCK_MONOTONIC in microseconds (8 bytes, little-endian; the page
            // reads the same clock as __velacastMonotonicMs()), its index (4 bytes, little-endian, when
            // there is room), then filler.
            std::vector<std::uint8_t> message(std::max<std::uint32_t>(size, 8), 0x5a);
            auto next = std::chrono::steady_clock::now();
            const auto end = next + std::chrono::milliseconds(for_ms);
            std::uint32_t sent = 0;
            for (; sent < count && (!for_ms || std::chrono::steady_clock::now() < end); ++sent) {
                if (interval) std::this_thread::sleep_until(next);
                next += std::chrono::microseconds(interval);
                for (std::size_t i = 0; i < 4 && message.size() >= 12; ++i) message[8 + i] = std::uint8_t(sent >> (8 * i));
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                auto stamp = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec / 1000);
                for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
                if (!channel->send(message)) break;
            }
            responder.resolve(json::Json(sent));
        });
        return true;
    }

private:
    static gboolean on_tick(gpointer data)
    {
        auto* self = static_cast<TestDriver*>(data);
        gint64 now = g_get_monotonic_time();
        self->m_longest_gap_us = std::max(self->m_longest_gap_us, now - self->m_last_tick);
        self->m_last_tick = now;
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data)
    {
        auto* self = static_cast<TestDriver*>(data);
        if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
        gchar* line = nullptr;
        gsize length = 0;
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
        std::string text(line ? line : "");
        g_free(line);
        self->run(text);
        return G_SOURCE_CONTINUE;
    }

    void run(const std::string& line)
    {
        auto request = json::parse(line);
        if (!request || !request->is_object() || !(*request)["id"].is_number_integer()) return;
        std::int64_t id = (*request)["id"].get<std::int64_t>();
        shell::Core& core = shell::core_of(*m_app);
        shell::Window* window = core.window(core.main_window_label());
        if (!window) {
            reply(id, false, "\"no window\"");
            return;
        }
        std::string body = (*request)["js"].is_string() ? (*request)["js"].get<std::string>() : "";
        webkit_web_view_call_async_javascript_function(window->view(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, on_script_done, GSIZE_TO_POINTER(static_cast<gsize>(id)));
    }

    std::unique_ptr<shell::AppHandle> m_app;
    gint64 m_last_tick = 0;
    gint64 m_longest_gap_us = 0;
};

}  // namespace

int main()
{
    ignore_write_failure_signals();
    auto builder = lib::make_builder();
    builder.plugin(std::make_unique<TestDriver>());
    auto config = lib::build_configuration();
#ifdef VELACAST_TEST_VERSION
    config.version = VELACAST_TEST_VERSION;
#endif
    if (const char* endpoint = std::getenv("VELACAST_TEST_UPDATE_ENDPOINT")) config.updater.endpoints = {endpoint};
    if (const char* key = std::getenv("VELACAST_TEST_UPDATE_PUBKEY")) config.updater.public_key = key;
    for (auto& capability : config.capabilities)
        capability.operations.insert({"test:stream", "test:close", "test:emit", "test:loop_stall", "test:rendering"});
    auto app = std::move(builder).build(std::move(config));
    if (!app) {
        std::fprintf(stderr, "error while running velacast application: %s\n", app.error().text.c_str());
        std::abort();
    }
    int code = app->run();
    std::fflush(nullptr);
    _exit(code);
}
