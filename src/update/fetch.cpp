#include "update/fetch.hpp"

#include "update/gobject.hpp"

#include <libsoup/soup.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace update {

namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// Cancels a request when its deadline passes. Threads: one watchdog, which waits on a condition variable
// until the deadline or until the destructor asks it to stop (request stop, then join).
class Deadline {
public:
    Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : m_watchdog([this, cancellable, end = std::chrono::steady_clock::now() + timeout](std::stop_token stop) {
              std::unique_lock lock(m_mutex);
              if (!m_wakeup.wait_until(lock, stop, end, [] { return false; })) {
                  if (!stop.stop_requested()) {
                      m_passed = true;
                      g_cancellable_cancel(cancellable);
                  }
              }
          })
    {
    }
    ~Deadline()
    {
        m_watchdog.request_stop();
        m_watchdog.join();
    }
    bool passed()
    {
        std::lock_guard lock(m_mutex);
        return m_passed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_wakeup;
    bool m_passed = false;  // guarded by m_mutex
    std::jthread m_watchdog;  // last: it starts after the members it uses
};

GObjectPtr<SoupSession> new_session(std::chrono::seconds idle_timeout)
{
    auto session = adopt(soup_session_new_with_options("timeout", static_cast<guint>(idle_timeout.count()), nullptr));
    // Packages are signed as published; a decoded body would no longer match its signature.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    return session;
}

struct Answer {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
};

Result<Answer> send(SoupSession* session, const std::string& url, GCancellable* cancellable)
{
    GObjectPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
    if (!message) return fail("`" + url + "` is not a valid address");
    GError* error = nullptr;
    GObjectPtr<GInputStream> body(soup_session_send(session, message.get(), cancellable, &error));
    if (!body) {
        GErrorPtr owned(error);
        return fail(url + " could not be reached: " + (error ? error->message : "unknown error"));
    }
    auto status = soup_message_get_status(message.get());
    if (status != SOUP_STATUS_OK) {
        const char* reason = soup_message_get_reason_phrase(message.get());
        return fail(url + " answered " + std::to_string(status) + (reason && *reason ? std::string(" ") + reason : ""));
    }
    return Answer{std::move(message), std::move(body)};
}

// Reads the next chunk; an empty chunk is the end of the body.
Result<std::size_t> read_chunk(GInputStream* body, std::uint8_t* buffer, GCancellable* cancellable, const std::string& url)
{
    GError* error = nullptr;
    gssize got = g_input_stream_read(body, buffer, chunk_size, cancellable, &error);
    if (got < 0) {
        GErrorPtr owned(error);
        return fail("reading " + url + " failed: " + (error ? error->message : "unknown error"));
    }
    return static_cast<std::size_t>(got);
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit)
{
    auto cancellable = adopt(g_cancellable_new());
    Deadline deadline(cancellable.get(), timeout);
    auto timed_out = [&] { return fail(url + " did not answer within " + std::to_string(timeout.count()) + " ms"); };
    auto session = new_session(std::chrono::duration_cast<std::chrono::seconds>(timeout) + std::chrono::seconds(1));
    auto answer = send(session.get(), url, cancellable.get());
    if (!answer) return deadline.passed() ? timed_out() : fail(answer.error());
    std::string text;
    std::vector<std::uint8_t> buffer(chunk_size);
    while (true) {
        auto got = read_chunk(answer->body.get(), buffer.data(), cancellable.get(), url);
        if (!got) return deadline.passed() ? timed_out() : fail(got.error());
        if (*got == 0) break;
        if (text.size() + *got > limit) return fail(url + " is larger than " + std::to_string(limit) + " bytes");
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return text;
}

Result<void> download(const std::string& url, const DownloadSink& sink, std::chrono::seconds idle_timeout)
{
    auto session = new_session(idle_timeout);
    auto answer = TRY(send(session.get(), url, nullptr));
    std::optional<std::uint64_t> length;
    SoupMessageHeaders* headers = soup_message_get_response_headers(answer.message.get());
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    TRY(sink.started(length));
    std::vector<std::uint8_t> buffer(chunk_size);
    while (true) {
        auto got = TRY(read_chunk(answer.body.get(), buffer.data(), nullptr, url));
        if (got == 0) return {};
        TRY(sink.chunk(std::span<const std::uint8_t>(buffer.data(), got)));
    }
}

}  // namespace update
