#include "session/server_log.hpp"

#include "base/text.hpp"
#include "base/buffered_reader.hpp"
#include "session/detached_thread.hpp"

#include <cstdio>

namespace session {

namespace {

constexpr std::size_t log_buffer_size = 8192;

bool is_error_line(std::string_view line)
{
    return line.find("ERROR") != std::string_view::npos || line.find("Exception") != std::string_view::npos;
}

}  // namespace

void ServerLog::append(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    if (m_lines.size() > kept_lines) m_lines.pop_front();
}

std::vector<std::string> ServerLog::error_lines() const
{
    std::vector<std::string> found;
    std::lock_guard lock(m_mutex);
    for (const auto& line : m_lines)
        if (is_error_line(line)) found.push_back(line);
    return found;
}

void ServerLog::stream_opened()
{
    std::lock_guard lock(m_mutex);
    ++m_open_streams;
}

void ServerLog::stream_ended()
{
    {
        std::lock_guard lock(m_mutex);
        --m_open_streams;
    }
    m_stream_ended.notify_all();
}

void ServerLog::wait_for_output_end(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    m_stream_ended.wait_for(lock, limit, [this] { return m_open_streams == 0; });
}

std::string session_end_reason(std::string_view message, const ServerLog& log)
{
    std::string reason(message);
    for (const auto& line : log.error_lines()) {
        reason += '\n';
        reason += line;
    }
    return reason;
}

void pump_server_log(Fd stream, std::shared_ptr<ServerLog> log)
{
    // The adb process that runs the server dies of SIGPIPE at its next write once this end is closed,
    // so the thread reads to the end of the stream whatever the lines hold.
    BufferedReader reader(stream.get(), log_buffer_size);
    std::string bytes;
    for (;;) {
        auto ended = reader.read_line(bytes, log_buffer_size);
        if (!ended || !*ended) return;
        if (**ended == BufferedReader::LineEnd::Feed && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        std::string line = utf8_lossy(bytes);
        // Written before the lock is taken; a failed write to stderr changes nothing for the session.
        std::string echo = "[server] " + line + "\n";
        std::fwrite(echo.data(), 1, echo.size(), stderr);
        log->append(std::move(line));
    }
}

std::shared_ptr<ServerLog> capture_server_output(ChildProcess& server_process)
{
    auto log = std::make_shared<ServerLog>();
    Fd streams[] = {server_process.take_stdout(), server_process.take_stderr()};
    for (Fd& stream : streams) {
        if (!stream) continue;
        log->stream_opened();
        spawn_detached([stream = std::move(stream), log]() mutable {
            pump_server_log(std::move(stream), log);
            log->stream_ended();
        });
    }
    return log;
}

}  // namespace session
