/*
 * Sends length-prefixed frames with one gathered write that is resumed after partial writes.
 * PipeChannel counts frame bytes the page has not yet acknowledged and holds senders back until a
 * frame fits the window; its 50 ms waits also probe the pipe's read end. ChannelRegistry owns each
 * channel until a command takes it and keeps only a weak reference afterwards, so a taken channel
 * ends with its last holder.
 */
#include "shell/page_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

namespace shell {

bool write_frame(int fd, FrameSink sink, std::span<const std::uint8_t> message)
{
    const auto length = static_cast<std::uint32_t>(message.size());
    // Example: a 300-byte message gives the header bytes 0x2C, 0x01, 0x00, 0x00.
    std::uint8_t header[4] = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                              std::uint8_t(length >> 24)};  // length, little-endian u32
    iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(message.data()), message.size()}};
    msghdr frame{};
    frame.msg_iov = parts;
    // An empty message sends the header alone, so the page still receives a zero-length frame.
    frame.msg_iovlen = message.empty() ? 1 : 2;
    while (frame.msg_iovlen > 0) {
        ssize_t written = sink == FrameSink::Socket ? sendmsg(fd, &frame, MSG_NOSIGNAL) : writev(fd, frame.msg_iov, int(frame.msg_iovlen));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE: the page's end is gone
        }
        auto left = static_cast<std::size_t>(written);
        // Skips the parts written in full: with a 4-byte header and a 10-byte message, 6 bytes
        // written leaves only the message, advanced by 2 below.
        while (frame.msg_iovlen > 0 && left >= frame.msg_iov->iov_len) {
            left -= frame.msg_iov->iov_len;
            ++frame.msg_iov;
            --frame.msg_iovlen;
        }
        if (frame.msg_iovlen > 0) {
            frame.msg_iov->iov_base = static_cast<std::uint8_t*>(frame.msg_iov->iov_base) + left;
            frame.msg_iov->iov_len -= left;
        }
    }
    return true;
}

bool peer_closed(int fd)
{
    pollfd probe{fd, POLLOUT, 0};
    // A full pipe with an open reader yields no event, so it counts as open.
    return poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLHUP | POLLNVAL));
}

PipeChannel::PipeChannel(Fd write_end) : m_write_end(std::move(write_end)) {}

bool PipeChannel::send(std::span<const std::uint8_t> message)
{
    const std::size_t frame_size = message.size() + 4;
    if (!wait_for_credit(frame_size)) return false;
    bool written;
    {
        std::lock_guard lock(m_write_mutex);
        written = write_frame(m_write_end.get(), FrameSink::Pipe, message);
    }
    // A failed write marks the channel closed and wakes every waiting sender, and those senders
    // then return false.
    if (written) return true;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_credit.notify_all();
    return false;
}

// Waits until the frame fits in the window (a frame larger than the window goes alone), the page has
// gone, or the page's reader was cancelled, which only the pipe itself tells: its read end is closed.
bool PipeChannel::wait_for_credit(std::size_t frame_size)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed) return false;
        // With nothing in flight, any frame is admitted, so a frame larger than the window cannot
        // wait for ever.
        if (m_in_flight == 0 || m_in_flight + frame_size <= credit_window) {
            m_in_flight += frame_size;
            return true;
        }
        if (!m_credit.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return m_closed || m_in_flight + frame_size <= credit_window;
            })) {
            // Only a timed-out wait probes the pipe, so a reader cancelled while credit is
            // outstanding is noticed within about 50 ms.
            if (peer_closed(m_write_end.get())) m_closed = true;
        }
    }
}

bool PipeChannel::page_gone() const
{
    return peer_closed(m_write_end.get());
}

void PipeChannel::acknowledge(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    // Clamped, so acknowledging more than is in flight leaves zero instead of wrapping the
    // unsigned count.
    m_in_flight -= std::min(bytes, m_in_flight);
    m_credit.notify_all();
}

void PipeChannel::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_credit.notify_all();
}

void ChannelRegistry::add(std::uint64_t id, std::shared_ptr<ShellChannel> channel)
{
    std::shared_ptr<ShellChannel> replaced;
    std::vector<std::shared_ptr<ShellChannel>> ended;
    {
        std::lock_guard lock(m_mutex);
        // Untaken channels whose page end has closed are moved out here and released once the lock
        // is dropped.
        for (auto& [other_id, entry] : m_channels)
            if (entry.untaken && entry.untaken->page_gone()) ended.push_back(std::move(entry.untaken));
        forget_ended();
        auto& entry = m_channels[id];
        replaced = entry.channel.lock();
        // Reusing an id closes the channel it named before, even while a command still holds that
        // channel.
        entry = Entry{channel, channel};
    }
    if (replaced) replaced->close();
    // `ended` and `replaced` are let go here, outside the lock; their descriptors close with them.
}

std::shared_ptr<ShellChannel> ChannelRegistry::take(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_channels.find(id);
    if (found == m_channels.end()) return nullptr;
    auto channel = found->second.channel.lock();
    // From here on the registry holds the channel only weakly; a repeated take returns it while a
    // holder lives, and null after that.
    found->second.untaken.reset();
    return channel;
}

void ChannelRegistry::acknowledge(std::uint64_t id, std::size_t bytes)
{
    std::shared_ptr<ShellChannel> channel;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find(id);
        if (found != m_channels.end()) channel = found->second.channel.lock();
    }
    if (channel) channel->acknowledge(bytes);
}

void ChannelRegistry::close_all()
{
    std::map<std::uint64_t, Entry> closing;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so that the channels are closed outside the lock.
        closing.swap(m_channels);
    }
    for (auto& [id, entry] : closing)
        if (auto channel = entry.channel.lock()) channel->close();
}

void ChannelRegistry::forget_ended()
{
    std::erase_if(m_channels, [](const auto& item) { return !item.second.untaken && item.second.channel.expired(); });
}

std::optional<std::uint64_t> parse_channel_reference(std::string_view text)
{
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    std::uint64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Rejects an empty id, trailing characters, a sign and values beyond 64 bits; "__CHANNEL__:42"
    // gives 42.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

}  // namespace shell
