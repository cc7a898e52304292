#include "lib/dispatcher.hpp"

#include "lib/commands.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace lib {

namespace {

enum class Runs { AtOnce, AsTask };

struct Command {
    std::string_view name;
    Runs runs;
    commands::Body body;
};

constexpr std::array<Command, 13> command_table{{
    {"list_devices", Runs::AsTask, commands::list_devices},
    {"enable_wireless", Runs::AsTask, commands::enable_wireless},
    {"connect_wireless", Runs::AsTask, commands::connect_wireless},
    {"disconnect_wireless", Runs::AsTask, commands::disconnect_wireless},
    {"start_session", Runs::AsTask, commands::start_session},
    {"stop_session", Runs::AsTask, commands::stop_session},
    {"send_control", Runs::AtOnce, commands::send_control},
    {"set_muted", Runs::AtOnce, commands::set_muted},
    {"recording_dir", Runs::AsTask, commands::recording_dir},
    {"start_recording", Runs::AsTask, commands::start_recording},
    {"stop_recording", Runs::AsTask, commands::stop_recording},
    {"screenshot_dir", Runs::AsTask, commands::screenshot_dir},
    {"save_screenshot", Runs::AsTask, commands::save_screenshot},
}};

// A failed command's detail (what the lower layer knew: a system call, an exit status) goes to stderr,
// never to the page; it names no argument of the call.
void answer(shell::Responder& responder, std::string_view command, Result<json::Json> result)
{
    if (result) {
        responder.resolve(*result);
        return;
    }
    const std::string& detail = result.error().detail;
    if (!detail.empty()) std::fprintf(stderr, "%.*s failed: %s\n", int(command.size()), command.data(), detail.c_str());
    responder.reject(std::move(result.error().text));
}

}  // namespace

bool invoke_handler(shell::Call& call, const shell::AppHandle& app)
{
    const Command* command = nullptr;
    for (const auto& candidate : command_table)
        if (candidate.name == call.name) command = &candidate;
    if (!command) return false;

    if (command->runs == Runs::AtOnce) {
        answer(call.responder, command->name, command->body(app, call));
        return true;
    }
    // Each command has a lane of its own, so calls that hang in adb hold back only calls of their kind.
    app.spawn_task([command, app, call = std::move(call)]() mutable { answer(call.responder, command->name, command->body(app, call)); },
                   command->name);
    return true;
}

}  // namespace lib
