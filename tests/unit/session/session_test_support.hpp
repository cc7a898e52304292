/*
 * Both recorders keep their lists under one mutex each and signal a condition variable on every
 * append. A test thread can therefore block in wait_session_ended or wait_messages until a session
 * thread has produced output, and the timeout stops it from hanging forever. RecordingChannel can
 * be set to refuse sends past a count, which lets a test make the page stop taking messages. The
 * free helpers build a real loopback TCP connection, write whole byte vectors into it and assemble
 * big-endian frame headers with payloads, so a session under test reads from an actual socket.
 */
#pragma once
// Test doubles for what a session needs of the application: an AppLink that records events and a page
// channel that records messages, both waitable from the test thread.

#include "session/app_link.hpp"
#include "shell/channel.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace session_test {

using namespace std::chrono_literals;

// One emitted event: its name and its payload, copied when emit ran.
struct Event {
    std::string name;
    json::Json payload;
};

class RecordingAppLink final : public session::AppLink {
public:
    // Appends under the lock and wakes every waiter, so wait_session_ended scans the list again.
    void emit(std::string_view event, const json::Json& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload});
        m_changed.notify_all();
    }

    // Records the text and always reports success; it does not notify, since no wait here looks at
    // the clipboard.
    Result<void> write_clipboard_text(std::string text) override
    {
        std::lock_guard lock(m_mutex);
        m_clipboard.push_back(std::move(text));
        return {};
    }

    // The `session-ended` reason for `serial`, waiting up to `timeout` for it.
    std::optional<std::string> wait_session_ended(const std::string& serial, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> reason;
        // wait_for checks the predicate before it sleeps, so a zero timeout answers from the
        // events already recorded without waiting. If several session-ended events name the same
        // serial, the loop keeps overwriting, so the last one's reason is returned.
        m_changed.wait_for(lock, timeout, [&] {
            for (const auto& event : m_events)
                if (event.name == "session-ended" && event.payload["serial"] == serial)
                    reason = event.payload["reason"].get<std::string>();
            return reason.has_value();
        });
        return reason;
    }

    // Hands back a copy taken under the lock, so the caller can inspect it while another thread
    // keeps emitting.
    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    // Guards both vectors and pairs with m_changed for the waits.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::string> m_clipboard;
};

class RecordingChannel final : public shell::Channel {
public:
    // Refuses the message after `accepted` messages, and every later one.
    explicit RecordingChannel(std::size_t accepted = SIZE_MAX) : m_accepted(accepted) {}

    bool send(std::span<const std::uint8_t> message) override
    {
        std::lock_guard lock(m_mutex);
        // Every attempt is counted, refused ones included, so sends() can tell attempts apart from
        // accepted messages.
        ++m_sends;
        // The limit is compared with the stored count: accepted 0 refuses the first send, and
        // accepted 2 refuses the third and every later one. A refused send wakes no one.
        if (m_messages.size() >= m_accepted) return false;
        m_messages.emplace_back(message.begin(), message.end());
        m_changed.notify_all();
        return true;
    }

    // Waits until at least `count` messages arrived; answers all of them.
    std::vector<std::vector<std::uint8_t>> wait_messages(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        // On timeout this returns whatever arrived, which can be fewer than `count`, so callers
        // must check the size.
        m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
        return m_messages;
    }

    std::vector<std::vector<std::uint8_t>> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    std::size_t sends()
    {
        std::lock_guard lock(m_mutex);
        return m_sends;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The default SIZE_MAX means the stored count never reaches the limit in practice.
    std::size_t m_accepted;
    std::size_t m_sends = 0;
    std::vector<std::vector<std::uint8_t>> m_messages;
};

}  // namespace session_test

#include "base/fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace session_test {

// Two ends of one real TCP connection on loopback: {ours, theirs}.
inline std::pair<Fd, Fd> loopback_pair()
{
    // The zeroed address has port 0, so the kernel picks a free port; getsockname reads it back
    // for connect. The listener closes on return, after its one connection was accepted.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.get(), 1);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return {std::move(client), std::move(server)};
}

inline void send_bytes(const Fd& socket, const std::vector<std::uint8_t>& bytes)
{
    // send may write only part of the buffer, so this loops; an error or zero ends it silently,
    // and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::send(socket.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count <= 0) return;
        done += static_cast<std::size_t>(count);
    }
}

// A StreamFrameHeader and its payload.
inline std::vector<std::uint8_t> packet(std::uint64_t value, std::uint32_t size, std::vector<std::uint8_t> payload = {})
{
    std::vector<std::uint8_t> bytes;
    // Writes `value` as 8 big-endian bytes, then `size` as 4, for a 12-byte header; size 2400
    // becomes 00 00 09 60. The payload is not checked against `size`, so a test can announce more
    // bytes than it sends.
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace session_test
