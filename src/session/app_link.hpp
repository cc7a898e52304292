#pragma once
// What a session needs of the running application: sending events to the page and writing the desktop
// clipboard. The shell's AppHandle provides both (shell_app_link.hpp); tests provide their own, so the
// session code runs without a window.
//
// Threads: any thread may call both; neither is called while a session lock is held.

#include "base/json_reader.hpp"
#include "base/result.hpp"

#include <string>
#include <string_view>

namespace session {

class AppLink {
public:
    virtual ~AppLink() = default;

    // Sends an event to every page. A failure is ignored.
    virtual void emit(std::string_view event, const json::Json& payload) = 0;

    // Puts text on the desktop clipboard; blocks until done. Not on the main thread.
    virtual Result<void> write_clipboard_text(std::string text) = 0;
};

}  // namespace session
