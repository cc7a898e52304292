#pragma once
// The page's raw-byte channels: what both of their roads share, the stream road, and the registry that
// hands them to commands.
//
// Two roads carry a channel into the page. The direct one (socket_channel.hpp) writes to a socket that
// our web-process extension reads. The stream road, used when that extension did not load, is a streamed
// response of our URI scheme. Measured on this WebKit: a pipe-backed stream answered to a fetch() reaches
// the page's reader within about 1 ms of the write, and WebKit closes the stream within about 1 ms when
// the page cancels its reader or navigates (the next write fails with EPIPE). WebKit drains the stream
// without any back-pressure, buffering in the web process, so the page acknowledges the bytes its handler
// has consumed and a sender waits while more than `credit_window` bytes are unacknowledged: memory stays
// bounded when the page falls behind, and a slow page slows the phone's stream down instead of growing a
// queue.
//
// Frames on both roads: a little-endian u32 length, then the message.
//
// Descriptors: a channel owns its native end and closes it when the last holder lets the channel go. The
// registry holds a channel only until a command takes it (or the page lets it go untaken), so a channel
// ends with the session or operation that used it, whichever road it took.

#include "base/fd.hpp"
#include "shell/channel.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// A channel as the shell's parts see it: besides sending, it can be told that the page has gone, and it
// can tell whether the page has let it go.
class ShellChannel : public Channel {
public:
    // Any thread: the page can no longer receive (it navigated, or its window is gone). Later sends, and
    // a send that waits, return false.
    virtual void close() = 0;

    // Any thread, without blocking: the page's end is closed (its reader was cancelled).
    [[nodiscard]] virtual bool page_gone() const = 0;

    // Main thread: the page's handler consumed `bytes` more bytes. Only the stream road counts them.
    virtual void acknowledge(std::size_t) {}
};

// Writes one frame to `fd` until all of it is out (blocking); false on any error but EINTR. A socket is
// written with MSG_NOSIGNAL; a pipe relies on SIGPIPE being ignored.
enum class FrameSink { Pipe, Socket };
bool write_frame(int fd, FrameSink sink, std::span<const std::uint8_t> message);

// Whether the other end of a pipe or socket is closed, without blocking.
bool peer_closed(int fd);

class PipeChannel final : public ShellChannel {
public:
    static constexpr std::size_t credit_window = 8 * 1024 * 1024;

    explicit PipeChannel(Fd write_end);

    // Any thread but the main one (a full pipe waits for the main loop to drain it). Blocks while the
    // page is `credit_window` bytes behind; false once the page has gone.
    bool send(std::span<const std::uint8_t> message) override;
    void acknowledge(std::size_t bytes) override;
    void close() override;
    bool page_gone() const override;

private:
    bool wait_for_credit(std::size_t frame_size);

    std::mutex m_mutex;
    std::condition_variable m_credit;
    // guarded by m_mutex
    std::size_t m_in_flight = 0;
    bool m_closed = false;

    std::mutex m_write_mutex;  // serialises whole frames; never held while waiting for credit
    Fd m_write_end;            // immutable after construction
};

// The channels of the page now loaded, by the id the page gave them. Thread-safe: commands resolve
// channels on task workers.
//
// A channel is held here from its opening until a command takes it; from then on its holders (a
// session's video thread, an operation) own it and it closes with the last of them. A channel that no
// command took is let go when the page closes its end (looked at whenever another channel opens), and
// all of them when a new page loads.
class ChannelRegistry {
public:
    void add(std::uint64_t id, std::shared_ptr<ShellChannel> channel);

    // The channel for a command, which holds it from now on; none for an unknown or ended channel.
    std::shared_ptr<ShellChannel> take(std::uint64_t id);

    void acknowledge(std::uint64_t id, std::size_t bytes);
    void close_all();

private:
    struct Entry {
        std::shared_ptr<ShellChannel> untaken;
        std::weak_ptr<ShellChannel> channel;
    };
    void forget_ended();  // m_mutex held

    std::mutex m_mutex;
    // guarded by m_mutex
    std::map<std::uint64_t, Entry> m_channels;
};

}  // namespace shell
