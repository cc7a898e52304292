/*
 * Bodies of the recording and screenshot commands. Folder lookups go through the recorder, which
 * reaches the shell's user folders through a resolver built for each call. A recording is armed on
 * the registered session's recorder, and the session's control socket then asks the device to
 * reset its video. Screenshots arrive as a raw body and are written under a name built from the
 * current time.
 */
#include "lib/app_state.hpp"
#include "lib/commands.hpp"

#include "recorder/media_folders.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recording_names.hpp"
#include "recorder/session_recording.hpp"
#include "session/control_connection.hpp"
#include "session/control_msg.hpp"
#include "session/session.hpp"

#include <chrono>

namespace lib::commands {

namespace {

// The shell's path resolver behind the recorder's folder lookups.
recorder::UserFolderLookup user_folders(const shell::AppHandle& app)
{
    // The lambda holds app by reference, so the lookup must not outlive the command call that made
    // it.
    return [&app](recorder::UserFolder folder) {
        switch (folder) {
        case recorder::UserFolder::Videos: return app.user_dir(shell::UserDir::Videos);
        case recorder::UserFolder::Pictures: return app.user_dir(shell::UserDir::Pictures);
        // Download breaks out to the shared return below. That return also covers any value
        // outside the three listed.
        case recorder::UserFolder::Download: break;
        }
        return app.user_dir(shell::UserDir::Download);
    };
}

}  // namespace

Result<json::Json> recording_dir(const shell::AppHandle& app, const shell::Call&)
{
    return json::Json(recorder::path_text(TRY(recorder::recordings_folder(user_folders(app)))));
}

Result<json::Json> start_recording(const shell::AppHandle& app, const shell::Call& call)
{
    json::CommandArgs args("start_recording", call.args);
    auto serial = TRY(args.string("serial"));
    auto name = TRY(args.string("name"));
    // The folder comes first, so it is made even for a serial without a session.
    auto folder = TRY(recorder::recordings_folder(user_folders(app)));
    auto base_path = folder / recorder::sanitize_recording_name(name);
    auto session = TRY(app.state<AppState>().lookup_session(serial));
    recorder::RecordingSession recording{.base_path = std::move(base_path),
                                         .with_sound = session->audio_socket.has_value()};
    // When arm returns false, the page gets already_recording_text and no control message is sent.
    if (!session->recorder->arm(std::move(recording))) return fail(recorder::already_recording_text);
    // A recording starts at a key frame; the armed recording stays even when the request fails.
    TRY(session::encode_control(session->control_socket.get(), session::control::ResetVideo{}));
    return json::Json(nullptr);
}

Result<json::Json> stop_recording(const shell::AppHandle& app, const shell::Call& call)
{
    json::CommandArgs args("stop_recording", call.args);
    auto serial = TRY(args.string("serial"));
    auto session = TRY(app.state<AppState>().lookup_session(serial));
    // The helper's outcome is not checked. Once the session is found, the command answers null
    // whether or not anything was recording.
    recorder::session_stop_recording(*session->recorder, *session->app_handle, session->serial);
    return json::Json(nullptr);
}

Result<json::Json> screenshot_dir(const shell::AppHandle& app, const shell::Call&)
{
    return json::Json(recorder::path_text(TRY(recorder::screenshots_folder(user_folders(app)))));
}

Result<json::Json> save_screenshot(const shell::AppHandle& app, const shell::Call& call)
{
    // Only a raw call whose body passes the PNG check is accepted. A JSON call, or any other
    // bytes, gets this error before any folder is made.
    if (!call.raw || !recorder::looks_like_png(call.body)) return fail("expected raw PNG bytes");
    auto folder = TRY(recorder::screenshots_folder(user_folders(app)));
    // The current wall-clock time goes to write_screenshot, which returns the path it wrote. The
    // answer is that path as text.
    auto path = TRY(recorder::write_screenshot(folder, call.body, std::chrono::system_clock::now()));
    return json::Json(recorder::path_text(path));
}

}  // namespace lib::commands
