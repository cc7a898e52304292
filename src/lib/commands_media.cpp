#include "lib/commands.hpp"

namespace lib::commands {

Result<json::Json> recording_dir(const shell::AppHandle&, const shell::Call&)
{
    return not_built("recording_dir");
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

Result<json::Json> screenshot_dir(const shell::AppHandle&, const shell::Call&)
{
    return not_built("screenshot_dir");
}

Result<json::Json> save_screenshot(const shell::AppHandle&, const shell::Call&)
{
    return not_built("save_screenshot");
}

Result<json::Json> not_built(std::string_view command)
{
    return fail(std::string(command) + " is not available in this build yet.");
}

}  // namespace lib::commands
