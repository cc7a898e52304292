#pragma once
// A raw-byte channel from native code to the page. The page makes one and passes it as a command
// argument; the native side holds it as a shared Channel and sends whole messages into it.
//
// Contract of send(): any thread may call it; messages reach the page's handler in the order sent (sends
// from several threads are serialised). It blocks while the page is too far behind (memory stays bounded)
// and returns false, for this and every later call, once the page can no longer receive: its reader was
// cancelled, the page navigated away or the window is gone.

#include <cstdint>
#include <span>

namespace shell {

class Channel {
public:
    virtual ~Channel() = default;
    [[nodiscard]] virtual bool send(std::span<const std::uint8_t> message) = 0;
};

}  // namespace shell
