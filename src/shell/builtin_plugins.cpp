/*
 * Defines the shell's three built-in plug-ins, which the core adds after the builder's own. Each
 * handle returns false for an operation it does not have, so the core can try the remaining
 * plug-ins and finally reject the call as not found. The answer helper turns a Result into exactly
 * one resolve or reject. Window operations always act on the configured main window.
 */
#include "shell/builtin_plugins.hpp"

#include "shell/core.hpp"
#include "shell/window.hpp"

#include <algorithm>
#include <optional>

namespace shell {

namespace {

void answer(Call& call, const Result<json::Json>& result)
{
    if (result) call.responder.resolve(*result);
    else call.responder.reject(result.error().text);
}

class AppPlugin final : public Plugin {
public:
    std::string_view name() const override { return "app"; }
    bool handle(std::string_view operation, Call& call, const AppHandle& app) override
    {
        // Returning false leaves the call unanswered, so the core rejects it with "Command ... not
        // found".
        if (operation != "version") return false;
        call.responder.resolve(json::Json(core_of(app).config.version));
        return true;
    }
};

class EventPlugin final : public Plugin {
public:
    std::string_view name() const override { return "event"; }
    bool handle(std::string_view operation, Call& call, const AppHandle& app) override
    {
        if (operation != "listen") return false;
        auto event = operation_argument(call, "event", json::read_string);
        // The subscription is made only when the argument is a string, but both paths answer the
        // call.
        if (event) core_of(app).listen(*event);
        answer(call, event ? Result<json::Json>(json::Json(nullptr)) : fail(event.error()));
        return true;
    }
};

class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }
    bool handle(std::string_view operation, Call& call, const AppHandle& app) override
    {
        Core& core = core_of(app);
        // This is the main window whatever window made the call. With no windows configured the
        // label is "" and nothing is found.
        Window* window = core.window(core.main_window_label());
        if (!window) {
            call.responder.reject("window not found");
            // Returning true marks the call as taken, so the core sends no second rejection.
            return true;
        }
        auto result = run(operation, call, *window);
        // For an unknown operation the responder is still unanswered, so returning false lets the
        // core reject it.
        if (!result) return false;
        answer(call, *result);
        return true;
    }

private:
    // None for an operation this plug-in does not have.
    static std::optional<Result<json::Json>> run(std::string_view operation, const Call& call, Window& window)
    {
        const json::Json done(nullptr);
        auto size = [&](const char* key) { return operation_argument(call, key, json::read_f32); };
        if (operation == "set_size") {
            auto width = size("width");
            if (!width) return fail(width.error());
            auto height = size("height");
            if (!height) return fail(height.error());
            // Clamps, then rounds to the nearest whole pixel, which works because the clamped
            // value is positive: 799.6 gives 800, 0 gives 1, 40000 gives 32768.
            auto pixels = [](float value) { return static_cast<int>(std::clamp(value, 1.0f, 32768.0f) + 0.5f); };
            window.set_size(pixels(*width), pixels(*height));
            return done;
        }
        if (operation == "set_title") {
            auto title = operation_argument(call, "title", json::read_string);
            if (!title) return fail(title.error());
            window.set_title(*title);
            return done;
        }
        if (operation == "set_always_on_top") {
            auto value = operation_argument(call, "value", json::read_bool);
            if (!value) return fail(value.error());
            window.set_always_on_top(*value);
            return done;
        }
        if (operation == "start_dragging") {
            // The press the page saw, in screen coordinates; a call without one means the press now held.
            std::optional<DragStart::Point> pressed_at;
            // Whether "x" is present decides which form is used. If "x" is present but "y" is
            // missing, the call fails with the error for "y".
            if (call.args.is_object() && call.args.contains("x")) {
                auto x = operation_argument(call, "x", json::read_f32);
                if (!x) return fail(x.error());
                auto y = operation_argument(call, "y", json::read_f32);
                if (!y) return fail(y.error());
                pressed_at = DragStart::Point{*x, *y};
            }
            window.start_dragging(pressed_at);
            return done;
        }
        if (operation == "toggle_maximize") {
            window.toggle_maximize();
            return done;
        }
        return std::nullopt;
    }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> builtin_plugins()
{
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<AppPlugin>());
    plugins.push_back(std::make_unique<EventPlugin>());
    plugins.push_back(std::make_unique<WindowPlugin>());
    return plugins;
}

}  // namespace shell
