#pragma once
// Test doubles for what the modules need of the application: an AppLink that records events and a page
// channel that records messages, both waitable from the test thread.

#include "base/app_link.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

struct Event {
    std::string name;
    json::Json payload;
};

class RecordingAppLink final : public AppLink {
public:
    void emit(std::string_view event, const json::Json& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload});
        m_changed.notify_all();
    }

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
        m_changed.wait_for(lock, timeout, [&] {
            for (const auto& event : m_events)
                if (event.name == "session-ended" && event.payload["serial"] == serial)
                    reason = event.payload["reason"].get<std::string>();
            return reason.has_value();
        });
        return reason;
    }

    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::string> m_clipboard;
};

class RecordingChannel final : public PageChannel {
public:
    // Refuses the message after `accepted` messages, and every later one.
    explicit RecordingChannel(std::size_t accepted = SIZE_MAX) : m_accepted(accepted) {}

    bool send(std::span<const std::uint8_t> message) override
    {
        std::lock_guard lock(m_mutex);
        ++m_sends;
        if (m_messages.size() >= m_accepted) return false;
        m_messages.emplace_back(message.begin(), message.end());
        m_changed.notify_all();
        return true;
    }

    // Waits until at least `count` messages arrived; answers all of them.
    std::vector<std::vector<std::uint8_t>> wait_messages(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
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
    std::size_t m_accepted;
    std::size_t m_sends = 0;
    std::vector<std::vector<std::uint8_t>> m_messages;
};

}  // namespace test_support

