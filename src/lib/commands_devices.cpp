#include "lib/commands.hpp"

namespace lib::commands {

Result<json::Json> list_devices(const shell::AppHandle&, const shell::Call&)
{
    return not_built("list_devices");
}

Result<json::Json> enable_wireless(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("enable_wireless", call.args);
    auto serial = TRY(args.string("serial"));
    (void)serial;
    return not_built("enable_wireless");
}

Result<json::Json> connect_wireless(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("connect_wireless", call.args);
    auto address = TRY(args.string("address"));
    (void)address;
    return not_built("connect_wireless");
}

Result<json::Json> disconnect_wireless(const shell::AppHandle&, const shell::Call& call)
{
    json::CommandArgs args("disconnect_wireless", call.args);
    auto address = TRY(args.string("address"));
    (void)address;
    return not_built("disconnect_wireless");
}

}  // namespace lib::commands
