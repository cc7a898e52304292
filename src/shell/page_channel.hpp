#pragma once
// The page's raw-byte channels, carried by a streamed response of our URI scheme.
//
// Measured on this WebKit: a pipe-backed stream answered to a fetch() reaches the page's reader within
// about 1 ms of the write, and WebKit closes the stream within about 1 ms when the page cancels its reader
// or navigates (the next write fails with EPIPE). WebKit drains the stream without any back-pressure,
// buffering in the web process, so the page acknowledges the bytes its handler has consumed and a sender
// waits while more than `credit_window` bytes are unacknowledged: memory stays bounded when the page falls
// behind, and a slow page slows the phone's stream down instead of growing a queue.
//
// Frames on the pipe: a little-endian u32 length, then the message.

#include "base/fd.hpp"
#include "shell/channel.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>

namespace shell {

class PipeChannel final : public Channel {
public:
    static constexpr std::size_t credit_window = 8 * 1024 * 1024;

    explicit PipeChannel(Fd write_end);

    // Any thread but the main one (a full pipe waits for the main loop to drain it). Blocks while the
    // page is `credit_window` bytes behind; false once the page has gone.
    bool send(std::span<const std::uint8_t> message) override;

    // Main thread: the page's handler consumed `bytes` more bytes.
    void acknowledge(std::size_t bytes);

    // Main thread: the page can no longer receive (it navigated, or its window is gone).
    void close();

private:
    bool wait_for_credit(std::size_t frame_size);
    bool write_frame(std::span<const std::uint8_t> message);
    bool reader_gone() const;

    std::mutex m_mutex;
    std::condition_variable m_credit;
    // guarded by m_mutex
    std::size_t m_in_flight = 0;
    bool m_closed = false;

    std::mutex m_write_mutex;  // serialises whole frames; never held while waiting for credit
    Fd m_write_end;            // immutable after construction
};

// The channels of the page now loaded, by the id the page gave them. A new page load closes them all.
// Thread-safe: commands resolve channels on task workers.
class ChannelRegistry {
public:
    void add(std::uint64_t id, std::shared_ptr<PipeChannel> channel);
    std::shared_ptr<PipeChannel> find(std::uint64_t id) const;
    void acknowledge(std::uint64_t id, std::size_t bytes) const;
    void close_all();

private:
    mutable std::mutex m_mutex;
    // guarded by m_mutex
    std::map<std::uint64_t, std::shared_ptr<PipeChannel>> m_channels;
};

// "__CHANNEL__:{id}" as the page writes a channel into its arguments; none for anything else.
std::optional<std::uint64_t> parse_channel_reference(std::string_view text);

}  // namespace shell
