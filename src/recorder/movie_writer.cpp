/*
 * Buffers movie bytes in one fixed heap block and sends them to the descriptor through write_all,
 * which loops over ::write until every byte is out or an error other than EINTR stops it. write
 * and write_zeros flush first when the new bytes do not fit. flush keeps any unwritten tail at the
 * buffer's front, so a later flush tries it again. Move assignment and destruction flush what is
 * left and drop any error.
 */
#include "recorder/movie_writer.hpp"

#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace recorder {

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::size_t& written)
{
    written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        written += static_cast<std::size_t>(n);
    }
    return {};
}

MovieWriter::MovieWriter(Fd file)
    : m_file(std::move(file)), m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(movie_writer_buffer_size))
{
}

MovieWriter& MovieWriter::operator=(MovieWriter&& other) noexcept
{
    if (this != &other) {
        // This writer's buffered bytes go to its own file before it takes over the other writer's
        // file and buffer.
        write_out_ignoring_errors();
        m_file = std::move(other.m_file);
        m_buffer = std::move(other.m_buffer);
        m_used = std::exchange(other.m_used, 0);
    }
    return *this;
}

MovieWriter::~MovieWriter()
{
    write_out_ignoring_errors();
}

void MovieWriter::write_out_ignoring_errors()
{
    if (m_file && m_used > 0) (void)flush();
}

Result<void> MovieWriter::write(std::span<const std::uint8_t> bytes)
{
    // The flush comes before the size check, so buffered bytes reach the file ahead of a large
    // write that skips the buffer. If the flush fails, none of the new bytes are written.
    if (bytes.size() > movie_writer_buffer_size - m_used) TRY(flush());
    if (bytes.size() >= movie_writer_buffer_size) {
        std::size_t written = 0;
        return write_all(m_file.get(), bytes, written);
    }
    std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
    return {};
}

Result<void> MovieWriter::write_zeros(std::uint64_t count)
{
    if (count >= movie_writer_buffer_size) {
        // The buffer must be empty before the seek, or its bytes would land after the hole instead
        // of before it.
        TRY(flush());
        if (::lseek(m_file.get(), static_cast<off_t>(count), SEEK_CUR) < 0) return fail(os_error_text(errno));
        return {};
    }
    if (count > movie_writer_buffer_size - m_used) TRY(flush());
    std::memset(m_buffer.get() + m_used, 0, count);
    m_used += count;
    return {};
}

Result<void> MovieWriter::flush()
{
    std::size_t written = 0;
    auto result = write_all(m_file.get(), {m_buffer.get(), m_used}, written);
    // Keep what did not go out at the front of the buffer.
    std::memmove(m_buffer.get(), m_buffer.get() + written, m_used - written);
    m_used -= written;
    return result;
}

Fd MovieWriter::release_file()
{
    // Zeroing m_used drops whatever is still buffered, so the destructor writes nothing out.
    m_used = 0;
    return std::move(m_file);
}

MovieWriter new_movie_writer(Fd file)
{
    return MovieWriter(std::move(file));
}

}  // namespace recorder
