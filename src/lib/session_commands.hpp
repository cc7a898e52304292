#pragma once
// The bodies of start_session and stop_session over a given registry, after their arguments were read.
// The command entry points (commands_session.cpp) call these with the application's AppState; tests call
// them with their own registry and application link, without a window.

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "session/session_start.hpp"

#include <cstdint>
#include <string_view>

namespace lib {

class AppState;

// Stops an older session of the serial (it stays registered, stopped, until replaced), waits while a
// session of the serial that a lost page showed is still being stopped (AppState::page_lost), starts the
// new one and registers it, replacing the older. Answers the SessionInfo. Blocks (see session_start.hpp).
// `page` is the registry's page generation when the command began: the start is cancelled when that
// page is lost (AppState::page_lost).
Result<json::Json> start_session_in(AppState& state, session::StartRequest request, std::uint64_t page);

// Takes the serial's session out of the registry and stops it outside the registry's lock. A serial
// without a session is no error.
void stop_session_in(AppState& state, std::string_view serial);

}  // namespace lib
