#pragma once
// What the phone-link, sound and recording modules share with the running application, without
// knowing the shell: events and the clipboard (AppLink), the page's raw-byte channel (PageChannel) and
// the size of the phone's video (VideoSize). The application implements AppLink over its shell
// (lib/shell_app_link.hpp) and hands the shell's channels through as they are; tests provide their own,
// so the modules run without a window.

#include "base/json_reader.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Threads: any thread may call both; neither is called while a session lock is held.
class AppLink {
public:
    virtual ~AppLink() = default;

    // Sends an event to every page. A failure is ignored.
    virtual void emit(std::string_view event, const json::Json& payload) = 0;

    // Puts text on the desktop clipboard; blocks until done. Not on the main thread.
    virtual Result<void> write_clipboard_text(std::string text) = 0;
};

// A raw-byte channel from native code to the page. The page makes one and passes it as a command
// argument; the native side holds it as a shared PageChannel and sends whole messages into it.
//
// Contract of send(): any thread may call it; messages reach the page's handler in the order sent (sends
// from several threads are serialised). It blocks while the page is too far behind (memory stays bounded)
// and returns false, for this and every later call, once the page can no longer receive: its reader was
// cancelled, the page navigated away or the window is gone.
class PageChannel {
public:
    virtual ~PageChannel() = default;
    [[nodiscard]] virtual bool send(std::span<const std::uint8_t> message) = 0;
};

// The phone's video size, as its session packets announce it.
struct VideoSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
