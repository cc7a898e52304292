#pragma once
// The direct road of the page's channels: a stream socket whose other end our web-process extension
// reads in the page's own process and hands to the page, message by message, as an ArrayBuffer. It skips
// WebKit's main process, which costs every other road about 0.7–0.9 ms plus about 3 ms per 100 KB
// (measured here).
//
// Opening: the page asks our extension, which asks this program with the user message
// `velacast-channel-open` {channel id (u64), the page's key (text)}. The program answers a page of our own
// origin that holds this run's key with `velacast-channel-opened` and one end of a new socket pair in its
// descriptor list, and keeps the other end as the channel; anything else gets `velacast-channel-refused`.
// The socket pair has no name or path: no other process can reach it.
//
// Back-pressure: the extension reads only while the page's thread is free, so a page that falls behind
// fills the socket's buffer and send() waits; memory stays bounded by that buffer on our side and by
// what the page's handler keeps on the other.

#include "shell/page_channel.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>

namespace shell {

class Core;

inline constexpr const char* channel_open_message = "velacast-channel-open";
inline constexpr const char* channel_opened_message = "velacast-channel-opened";
inline constexpr const char* channel_refused_message = "velacast-channel-refused";

class SocketChannel final : public ShellChannel {
public:
    explicit SocketChannel(Fd socket);

    // Any thread. Blocks while the socket's buffer is full (the page is behind); false once the page
    // has gone: its end was closed, or close() was called.
    bool send(std::span<const std::uint8_t> message) override;
    // Shuts the socket down, which also wakes a send that waits.
    void close() override;
    bool page_gone() const override;

private:
    std::atomic<bool> m_closed = false;
    std::mutex m_write_mutex;  // serialises whole frames
    Fd m_socket;               // immutable after construction; closed with the channel
};

// Answers the channel requests of our extension in this view's web process. Main thread.
void answer_channel_requests(Core& core, WebKitWebView* view);

}  // namespace shell
