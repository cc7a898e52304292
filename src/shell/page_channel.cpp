#include "shell/page_channel.hpp"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

namespace shell {

PipeChannel::PipeChannel(Fd write_end) : m_write_end(std::move(write_end)) {}

bool PipeChannel::send(std::span<const std::uint8_t> message)
{
    const std::size_t frame_size = message.size() + 4;
    if (!wait_for_credit(frame_size)) return false;
    if (write_frame(message)) return true;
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
        if (m_in_flight == 0 || m_in_flight + frame_size <= credit_window) {
            m_in_flight += frame_size;
            return true;
        }
        if (!m_credit.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return m_closed || m_in_flight + frame_size <= credit_window;
            })) {
            if (reader_gone()) m_closed = true;
        }
    }
}

bool PipeChannel::reader_gone() const
{
    pollfd probe{m_write_end.get(), POLLOUT, 0};
    return poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLHUP | POLLNVAL));
}

bool PipeChannel::write_frame(std::span<const std::uint8_t> message)
{
    const auto length = static_cast<std::uint32_t>(message.size());
    std::uint8_t header[4] = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                              std::uint8_t(length >> 24)};  // length, little-endian u32
    iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(message.data()), message.size()}};
    iovec* next = parts;
    int count = message.empty() ? 1 : 2;

    std::lock_guard lock(m_write_mutex);
    while (count > 0) {
        ssize_t written = writev(m_write_end.get(), next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE: the page's reader is gone
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

void PipeChannel::acknowledge(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_in_flight -= std::min(bytes, m_in_flight);
    m_credit.notify_all();
}

void PipeChannel::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_credit.notify_all();
}

void ChannelRegistry::add(std::uint64_t id, std::shared_ptr<PipeChannel> channel)
{
    std::shared_ptr<PipeChannel> replaced;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_channels[id];
        replaced = std::exchange(slot, std::move(channel));
    }
    if (replaced) replaced->close();
}

std::shared_ptr<PipeChannel> ChannelRegistry::find(std::uint64_t id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_channels.find(id);
    return found == m_channels.end() ? nullptr : found->second;
}

void ChannelRegistry::acknowledge(std::uint64_t id, std::size_t bytes) const
{
    if (auto channel = find(id)) channel->acknowledge(bytes);
}

void ChannelRegistry::close_all()
{
    std::map<std::uint64_t, std::shared_ptr<PipeChannel>> closing;
    {
        std::lock_guard lock(m_mutex);
        closing.swap(m_channels);
    }
    for (auto& [id, channel] : closing) channel->close();
}

std::optional<std::uint64_t> parse_channel_reference(std::string_view text)
{
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    std::uint64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

}  // namespace shell
