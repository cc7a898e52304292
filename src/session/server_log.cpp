#include "session/server_log.hpp"

#include "base/text.hpp"
#include "session/buffered_reader.hpp"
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
    BufferedReader reader(stream.get(), log_buffer_size);
    std::string line;
    for (;;) {
        auto more = reader.read_line(line);
        if (!more || !*more) return;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_valid_utf8(line)) return;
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
        spawn_detached([stream = std::move(stream), log]() mutable { pump_server_log(std::move(stream), log); });
    }
    return log;
}

}  // namespace session
