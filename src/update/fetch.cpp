/*
 * Fetches files over HTTPS with libsoup: fetch_text reads a small body into memory, and download
 * streams a larger one in chunks to a DownloadSink. Each request uses a new session without
 * content decoding and follows redirects only to HTTPS addresses. A Deadline's watchdog thread
 * cancels the shared GCancellable when time runs out, so a read failing after that is reported as
 * a timeout rather than as its raw error. download first allows the time for the whole size limit,
 * then narrows the deadline once Content-Length is known, and rejects oversized bodies both before
 * and during the read.
 */
#include "update/fetch.hpp"

#include "update/gobject.hpp"

#include <libsoup/soup.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace update {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t chunk_size = 64 * 1024;
// The counter in send starts at 0 on the first request, so ten redirects are followed and an
// eleventh redirect answer fails.
constexpr int redirect_limit = 10;
constexpr std::size_t quoted_address_limit = 200;
// The same flags parse request addresses and resolve Location headers, so both are read alike.
constexpr auto uri_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Cancels a request when its deadline passes; the deadline may be moved once the answer's length is
// known. Threads: one watchdog, which waits on a condition variable until the deadline, a new deadline or
// the destructor's stop request (request stop, then join).
class Deadline {
public:
    // The cancellable must outlive the Deadline; both callers declare it first, so it is destroyed
    // after the watchdog is joined.
    Deadline(GCancellable* cancellable, Clock::time_point end)
        : m_end(end), m_watchdog([this, cancellable](std::stop_token stop) { watch(cancellable, stop); })
    {
    }
    ~Deadline()
    {
        // The stop request wakes the watchdog's wait_until, and the join keeps it from touching
        // the cancellable or members after this returns.
        m_watchdog.request_stop();
        m_watchdog.join();
    }
    // The deadline may move later or earlier; the watchdog's predicate sees m_end change, wakes
    // and compares again with the clock.
    void move_to(Clock::time_point end)
    {
        {
            std::lock_guard lock(m_mutex);
            m_end = end;
        }
        m_wakeup.notify_all();
    }
    // True only once the watchdog has cancelled, which lets callers tell a timeout from any other
    // failure.
    bool passed()
    {
        std::lock_guard lock(m_mutex);
        return m_passed;
    }

private:
    void watch(GCancellable* cancellable, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        // A stop request ends the loop without cancelling. A moved deadline or a reached one loops
        // back to the clock check.
        while (!stop.stop_requested()) {
            const auto end = m_end;
            // A deadline already past, such as a zero timeout, cancels at once.
            if (Clock::now() >= end) {
                m_passed = true;
                g_cancellable_cancel(cancellable);
                return;
            }
            m_wakeup.wait_until(lock, stop, end, [&] { return m_end != end; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wakeup;
    // guarded by m_mutex
    Clock::time_point m_end;
    bool m_passed = false;
    std::jthread m_watchdog;  // last: it starts after the members it uses
};

GObjectPtr<SoupSession> new_session(std::chrono::seconds idle_timeout)
{
    // The session's own timeout is in whole seconds and covers idle waits, not the whole request.
    auto session = adopt(soup_session_new_with_options("timeout", static_cast<guint>(idle_timeout.count()), nullptr));
    // Packages are signed as published; a decoded body would no longer match its signature.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    return session;
}

std::string quoted(const std::string& address)
{
    // For example, a 250-byte address is shown as its first 200 bytes, an ellipsis, and backticks
    // around both.
    if (address.size() <= quoted_address_limit) return "`" + address + "`";
    return "`" + address.substr(0, quoted_address_limit) + "…`";
}

Result<void> require_https(const std::string& url, GUri* uri)
{
    // A null uri, from an address that failed to parse, fails here as well; the scheme is compared
    // case-insensitively, so "HTTPS" passes.
    if (uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0) return {};
    return fail(quoted(url) + " is not an HTTPS address; updates are fetched over HTTPS only");
}

struct Answer {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
};

// The address a redirect answer points to, resolved against the request's; empty when it names none.
std::string redirect_target(SoupMessage* message)
{
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!location) return {};
    GUri* target = g_uri_parse_relative(soup_message_get_uri(message), location, uri_flags, nullptr);
    // An unresolvable Location is returned raw; send then fails to parse it and reports it as not
    // HTTPS.
    if (!target) return location;
    char* text = g_uri_to_string(target);
    std::string resolved = text;
    g_free(text);
    g_uri_unref(target);
    return resolved;
}

// One GET of `url`, without following redirects.
Result<Answer> send_once(SoupSession* session, const std::string& url, GCancellable* cancellable)
{
    GUri* uri = g_uri_parse(url.c_str(), uri_flags, nullptr);
    auto checked = require_https(url, uri);
    if (!checked) {
        if (uri) g_uri_unref(uri);
        return fail(checked.error());
    }
    GObjectPtr<SoupMessage> message(soup_message_new_from_uri("GET", uri));
    g_uri_unref(uri);
    if (!message) return fail(quoted(url) + " is not a valid address");
    // Redirects are handled in send, hop by hop, so each target can be checked for HTTPS first.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    GObjectPtr<GInputStream> body(soup_session_send(session, message.get(), cancellable, &error));
    if (!body) {
        GErrorPtr owned(error);
        return fail(url + " could not be reached: " + (error ? error->message : "unknown error"));
    }
    return Answer{std::move(message), std::move(body)};
}

// GETs `url`, following redirects to HTTPS addresses only.
Result<Answer> send(SoupSession* session, const std::string& url, GCancellable* cancellable)
{
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        auto answer = TRY(send_once(session, address, cancellable));
        auto status = soup_message_get_status(answer.message.get());
        // Only 200 is accepted; any other status, 206 included, fails.
        if (status == SOUP_STATUS_OK) return answer;
        // A redirect without a Location and any non-redirect status both fail, for example as "…
        // answered 404 Not Found".
        std::string target = SOUP_STATUS_IS_REDIRECTION(status) ? redirect_target(answer.message.get()) : "";
        if (target.empty()) {
            const char* reason = soup_message_get_reason_phrase(answer.message.get());
            return fail(address + " answered " + std::to_string(status) + (reason && *reason ? std::string(" ") + reason : ""));
        }
        if (redirects == redirect_limit) return fail(url + " redirects more than " + std::to_string(redirect_limit) + " times");
        GUri* uri = g_uri_parse(target.c_str(), uri_flags, nullptr);
        const bool https = uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
        if (uri) g_uri_unref(uri);
        if (!https)
            return fail(address + " redirects to " + quoted(target) + ", which is not an HTTPS address; updates are fetched over HTTPS only");
        address = target;
    }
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

std::string mebibytes(std::uint64_t bytes)
{
    // For example, 64 MiB gives "64 MiB" and 1,000,000 gives "1000000 bytes".
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::chrono::seconds DownloadLimits::deadline(std::optional<std::uint64_t> length) const
{
    // For example, with a 30 s floor, a 1 MiB/s minimum rate and a 100 MiB limit, an unknown
    // length gives 130 s and 10 MiB gives 40 s; the max keeps a zero rate from dividing by zero.
    const std::uint64_t size = length ? std::min(*length, size_limit) : size_limit;
    return deadline_floor + std::chrono::seconds(size / std::max<std::uint64_t>(minimum_rate, 1));
}

Result<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit)
{
    auto cancellable = adopt(g_cancellable_new());
    Deadline deadline(cancellable.get(), Clock::now() + timeout);
    auto timed_out = [&] { return fail(url + " did not answer within " + std::to_string(timeout.count()) + " ms"); };
    // The session timeout is one second past the whole timeout, so the Deadline normally ends slow
    // requests; 2500 ms truncates to 2 s, giving 3 s.
    auto session = new_session(std::chrono::duration_cast<std::chrono::seconds>(timeout) + std::chrono::seconds(1));
    auto answer = send(session.get(), url, cancellable.get());
    // After the watchdog fires, the failure comes from the cancellation, so it is reported as a
    // timeout.
    if (!answer) return deadline.passed() ? timed_out() : fail(answer.error());
    std::string text;
    std::vector<std::uint8_t> buffer(chunk_size);
    while (true) {
        auto got = read_chunk(answer->body.get(), buffer.data(), cancellable.get(), url);
        if (!got) return deadline.passed() ? timed_out() : fail(got.error());
        if (*got == 0) break;
        // Checked before appending, so the text never exceeds the limit; a body of exactly `limit`
        // bytes passes.
        if (text.size() + *got > limit) return fail(url + " is larger than " + std::to_string(limit) + " bytes");
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return text;
}

Result<void> download(const std::string& url, const DownloadSink& sink, const DownloadLimits& limits)
{
    const auto start = Clock::now();
    auto cancellable = adopt(g_cancellable_new());
    // The length is unknown until the headers arrive, so the first deadline allows for the full
    // size limit.
    Deadline deadline(cancellable.get(), start + limits.deadline(std::nullopt));
    auto session = new_session(limits.idle_timeout);
    auto expired = [&](std::optional<std::uint64_t> length) {
        return fail("the download of " + url + " did not end within " + std::to_string(limits.deadline(length).count()) + " s");
    };
    auto answer = send(session.get(), url, cancellable.get());
    if (!answer) return deadline.passed() ? expired(std::nullopt) : fail(answer.error());
    std::optional<std::uint64_t> length;
    SoupMessageHeaders* headers = soup_message_get_response_headers(answer->message.get());
    // Only a Content-Length body has a known length; a chunked one keeps the size-limit deadline.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    const std::string too_large = url + " is larger than " + mebibytes(limits.size_limit);
    if (length && *length > limits.size_limit) return fail(too_large);
    // Measured from `start`, so redirects and waiting for headers count against it; a deadline
    // already past cancels at once.
    deadline.move_to(start + limits.deadline(length));
    TRY(sink.started(length));
    std::vector<std::uint8_t> buffer(chunk_size);
    std::uint64_t received = 0;
    while (true) {
        auto got = read_chunk(answer->body.get(), buffer.data(), cancellable.get(), url);
        if (!got) return deadline.passed() ? expired(length) : fail(got.error());
        // The end of the body is success; `received` is not compared with `length` here.
        if (*got == 0) return {};
        received += *got;
        // Checked before the sink sees the chunk, so it never receives bytes beyond the limit.
        if (received > limits.size_limit) return fail(too_large);
        TRY(sink.chunk(std::span<const std::uint8_t>(buffer.data(), *got)));
    }
}

}  // namespace update
