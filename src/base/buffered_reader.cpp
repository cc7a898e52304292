/*
 * Reads a descriptor through a byte window m_buffer[m_begin, m_end). read_exact and read_line take
 * bytes from that window and call fill only once it is empty. read_some performs every system read
 * for both.
 */
#include "base/buffered_reader.hpp"

#include "base/os_error.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// One read(2), retried on EINTR.
Result<std::size_t> read_some(int fd, std::uint8_t* destination, std::size_t size)
{
    for (;;) {
        ssize_t count = ::read(fd, destination, size);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

}  // namespace

BufferedReader::BufferedReader(int fd, std::size_t capacity)
    : m_fd(fd), m_capacity(capacity), m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(capacity))
{
}

Result<std::size_t> BufferedReader::fill()
{
    m_begin = 0;
    m_end = TRY(read_some(m_fd, m_buffer.get(), m_capacity));
    return m_end;
}

Result<void> BufferedReader::read_exact(std::span<std::uint8_t> destination)
{
    std::size_t done = 0;
    while (done < destination.size()) {
        std::size_t wanted = destination.size() - done;
        if (m_begin < m_end) {
            std::size_t count = std::min(wanted, m_end - m_begin);
            std::memcpy(destination.data() + done, m_buffer.get() + m_begin, count);
            m_begin += count;
            done += count;
        } else if (wanted >= m_capacity) {
            std::size_t count = TRY(read_some(m_fd, destination.data() + done, wanted));
            if (count == 0) return fail(unexpected_eof_text);
            done += count;
        } else if (TRY(fill()) == 0) {
            return fail(unexpected_eof_text);
        }
    }
    return {};
}

Result<std::optional<BufferedReader::LineEnd>> BufferedReader::read_line(std::string& line, std::size_t max_length)
{
    line.clear();
    for (;;) {
        if (m_begin == m_end && TRY(fill()) == 0) {
            if (line.empty()) return std::nullopt;
            return LineEnd::Stream;
        }
        const std::uint8_t* begin = m_buffer.get() + m_begin;
        const std::uint8_t* end = m_buffer.get() + m_end;
        // Example with max_length 4: for "abcd\nx" the line fills with abcd, then this peek finds
        // the line feed, consumes it and answers Feed. For "abcdef\n" it answers Cut without
        // consuming e, which starts the next line.
        if (line.size() == max_length) {
            // A full line ends here unless its line feed comes next.
            if (*begin != '\n') return LineEnd::Cut;
            ++m_begin;
            return LineEnd::Feed;
        }
        // The scan stops at the room left, so the line never grows past max_length.
        end = std::min(end, begin + (max_length - line.size()));
        const std::uint8_t* newline = std::find(begin, end, '\n');
        line.append(reinterpret_cast<const char*>(begin), newline - begin);
        m_begin += newline - begin;
        if (newline != end) {
            ++m_begin;
            return LineEnd::Feed;
        }
    }
}
