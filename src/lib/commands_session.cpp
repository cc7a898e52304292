#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "session/session.hpp"

namespace lib::commands {

Result<json::Json> start_session(const shell::AppHandle& app, const shell::Call& call)
{
    [[maybe_unused]] auto& state = app.state<AppState>();
    json::CommandArgs args("start_session", call.args);
    auto serial = TRY(args.string("serial"));
    (void)serial;
    return not_built("start_session");
}

Result<json::Json> stop_session(const shell::AppHandle& app, const shell::Call& call)
{
    auto& state = app.state<AppState>();
    json::CommandArgs args("stop_session", call.args);
    auto serial = TRY(args.string("serial"));
    if (auto session = state.remove(serial)) session::session_stop(*session);
    return json::Json(nullptr);
}

Result<json::Json> send_control(const shell::AppHandle& app, const shell::Call& call)
{
    [[maybe_unused]] auto& state = app.state<AppState>();
    json::CommandArgs args("send_control", call.args);
    auto serial = TRY(args.string("serial"));
    (void)serial;
    return not_built("send_control");
}

Result<json::Json> set_muted(const shell::AppHandle& app, const shell::Call& call)
{
    auto& state = app.state<AppState>();
    json::CommandArgs args("set_muted", call.args);
    auto serial = TRY(args.string("serial"));
    auto muted = TRY(args.boolean("muted"));
    auto session = TRY(state.lookup_session(serial));
    session->mute->store(muted);
    return json::Json(nullptr);
}

}  // namespace lib::commands
