/*
 * Bodies of the device and Wi-Fi debugging commands. Each reads its string argument, if it has
 * one, through CommandArgs and passes it to the session layer. That layer's answer becomes the
 * page's JSON value. Any failure, of an argument or of the lower call, leaves through TRY as the
 * command's error.
 */
#include "lib/commands.hpp"

#include "session/devices.hpp"
#include "session/wireless.hpp"

namespace lib::commands {

Result<json::Json> list_devices(const shell::AppHandle&, const shell::Call&)
{
    auto devices = TRY(session::list_devices());
    json::Json answer = json::Json::array();
    // There is one element per device, in the order session::list_devices gives them. With no
    // devices the answer is an empty array, not null.
    for (const session::DeviceInfo& device : devices) answer.push_back(session::to_json(device));
    return answer;
}

Result<json::Json> enable_wireless(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("enable_wireless", call.args);
    auto serial = TRY(args.string("serial"));
    return json::Json(TRY(session::enable_wireless(serial)));
}

Result<json::Json> connect_wireless(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("connect_wireless", call.args);
    auto address = TRY(args.string("address"));
    return json::Json(TRY(session::connect_wireless(address)));
}

Result<json::Json> disconnect_wireless(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("disconnect_wireless", call.args);
    auto address = TRY(args.string("address"));
    TRY(session::disconnect_wireless(address));
    // A successful disconnect has no value to report, so the page gets null.
    return json::Json(nullptr);
}

}  // namespace lib::commands
