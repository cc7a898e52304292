#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/session_commands.hpp"
#include "session/control_connection.hpp"
#include "session/control_msg.hpp"
#include "session/session.hpp"
#include "session/session_options.hpp"
#include "lib/shell_app_link.hpp"
#include "shell/channel.hpp"

namespace lib {

Result<json::Json> start_session_in(AppState& state, session::StartRequest request, std::uint64_t page)
{
    // A start that a lost page asked for touches nothing: a session of its phone now is the new page's.
    if (state.page_generation() != page) return fail(std::string(session::start_cancelled_text));
    std::shared_ptr<session::Session> older = state.lookup_session(request.serial).value_or(nullptr);
    if (older) session::session_stop(*older);
    // Known to the registry until it has registered its session or cleaned up, including the stops below:
    // the window's destruction waits for that before the process ends.
    AppState::Start start(state, request.serial, page);
    request.cancel = start.cancel();
    // After the loss of the page, the session of this phone that it showed may still be stopping.
    start.wait_for_earlier_stop();
    auto started = TRY(session::start_session(std::move(request)));
    auto outcome = start.commit(std::move(started.session));
    // The replaced session (unless it is the older one stopped above: a start of the same phone that
    // finished first), or this one when a stop came meanwhile, is stopped the whole way, outside the
    // registry's lock.
    if (outcome.to_stop && outcome.to_stop != older) session::session_stop(*outcome.to_stop);
    if (!outcome.registered) return fail(std::string(session::start_cancelled_text));
    return started.info.to_json();
}

void stop_session_in(AppState& state, std::string_view serial)
{
    if (auto session = state.remove(serial)) session::session_stop(*session);
}

}  // namespace lib

namespace lib::commands {

Result<json::Json> start_session(const shell::AppHandle& app, const shell::Call& call)
{
    auto& state = app.state<AppState>();
    // Read before the page's channel is taken: the shell closes the channels of a lost page before the
    // registry hears of the loss.
    const auto page = state.page_generation();
    json::CommandArgs args("start_session", call.args);
    session::StartRequest request;
    request.serial = TRY(args.string("serial"));
    request.options = TRY(args.read("options", session::read_session_options));
    request.on_video = TRY(args.read("onVideo", [&app, &request](const json::Value& value) {
        if (auto reference = json::read_string(value))
            request.on_video_id = shell::parse_channel_reference(*reference).value_or(0);
        return app.channel(value);
    }));
    request.app = std::make_shared<ShellAppLink>(app);
    request.server_file = TRY(app.resource_dir()) / "resources" / "scrcpy-server";
    return start_session_in(state, std::move(request), page);
}

Result<json::Json> stop_session(const shell::AppHandle& app, const shell::Call& call)
{
    json::CommandArgs args("stop_session", call.args);
    auto serial = TRY(args.string("serial"));
    stop_session_in(app.state<AppState>(), serial);
    return json::Json(nullptr);
}

Result<json::Json> send_control(const shell::AppHandle& app, const shell::Call& call)
{
    auto& state = app.state<AppState>();
    json::CommandArgs args("send_control", call.args);
    auto serial = TRY(args.string("serial"));
    auto msg = TRY(args.read("msg", session::read_control_msg));
    auto session = TRY(state.lookup_session(serial));
    TRY(session::encode_control(session->control_socket.get(), msg));
    return json::Json(nullptr);
}

Result<json::Json> set_muted(const shell::AppHandle& app, const shell::Call& call)
{
    auto& state = app.state<AppState>();
    json::CommandArgs args("set_muted", call.args);
    auto serial = TRY(args.string("serial"));
    auto muted = TRY(args.boolean("muted"));
    auto session = TRY(state.lookup_session(serial));
    session->muted->store(muted);
    return json::Json(nullptr);
}

}  // namespace lib::commands
