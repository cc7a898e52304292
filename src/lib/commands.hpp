#pragma once
// The entry points of the page's 13 commands. Each reads its arguments from the call, in the order the
// command documents, with json::CommandArgs (the first bad one ends the command with the argument error),
// then runs the command's body and gives its value or its error text.
//
// All but set_muted and send_control run on a task worker and may block.

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/call.hpp"

namespace lib::commands {

using Body = Result<json::Json> (*)(const shell::AppHandle& app, const shell::Call& call);

// Devices and Wi-Fi debugging (commands_devices.cpp)
Result<json::Json> list_devices(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> enable_wireless(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> connect_wireless(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> disconnect_wireless(const shell::AppHandle& app, const shell::Call& call);

// Sessions (commands_session.cpp)
Result<json::Json> start_session(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> stop_session(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> send_control(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> set_muted(const shell::AppHandle& app, const shell::Call& call);

// Recordings and screenshots (commands_media.cpp)
Result<json::Json> recording_dir(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> start_recording(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> stop_recording(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> screenshot_dir(const shell::AppHandle& app, const shell::Call& call);
Result<json::Json> save_screenshot(const shell::AppHandle& app, const shell::Call& call);

}  // namespace lib::commands
