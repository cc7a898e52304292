#include "lib/commands.hpp"

#include "recorder/media_folders.hpp"

#include <chrono>

namespace lib::commands {

namespace {

// The shell's path resolver behind the recorder's folder lookups.
recorder::UserFolderLookup user_folders(const shell::AppHandle& app)
{
    return [&app](recorder::UserFolder folder) {
        switch (folder) {
        case recorder::UserFolder::Videos: return app.user_dir(shell::UserDir::Videos);
        case recorder::UserFolder::Pictures: return app.user_dir(shell::UserDir::Pictures);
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

Result<json::Json> start_recording(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("start_recording", call.args);
    auto serial = TRY(args.string("serial"));
    auto name = TRY(args.string("name"));
    return not_built("start_recording");
}

Result<json::Json> stop_recording(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("stop_recording", call.args);
    auto serial = TRY(args.string("serial"));
    return not_built("stop_recording");
}

Result<json::Json> screenshot_dir(const shell::AppHandle& app, const shell::Call&)
{
    return json::Json(recorder::path_text(TRY(recorder::screenshots_folder(user_folders(app)))));
}

Result<json::Json> save_screenshot(const shell::AppHandle& app, const shell::Call& call)
{
    if (!call.raw) return fail("expected raw PNG bytes");
    auto folder = TRY(recorder::screenshots_folder(user_folders(app)));
    auto path = TRY(recorder::write_screenshot(folder, call.body, std::chrono::system_clock::now()));
    return json::Json(recorder::path_text(path));
}

Result<json::Json> not_built(std::string_view command)
{
    return fail(std::string(command) + " is not available in this build yet.");
}

}  // namespace lib::commands
