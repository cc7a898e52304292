#pragma once
// The buffered writer that every byte of a movie file goes through: one buffer of 1 MiB, so most media
// packets cost a copy and no system call.
//
// Not thread-safe: its owner (a MovieFile) is used by one thread at a time.

#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace recorder {

inline constexpr std::size_t movie_writer_buffer_size = 1'048'576;

class MovieWriter {
public:
    explicit MovieWriter(Fd file);
    MovieWriter(MovieWriter&&) noexcept = default;
    MovieWriter& operator=(MovieWriter&&) noexcept;
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;
    // Writes out what is still buffered, ignoring any error, and closes the file.
    ~MovieWriter();

    // Appends bytes. A write that does not fit into the free space first writes the buffer out; then a
    // write of at least the buffer's size goes straight to the file. Errors are the system's text. When
    // writing out fails part-way, the unwritten rest stays buffered.
    Result<void> write(std::span<const std::uint8_t> bytes);

    // Appends `count` zero bytes. A run of at least the buffer's size is left as a hole in the file
    // (the buffer is written out, then the file offset moves past the run): it reads back as zeros and
    // costs no disk space where the file system supports holes. The file only grows to cover the hole
    // with the next write.
    Result<void> write_zeros(std::uint64_t count);

    // Writes the buffer out.
    Result<void> flush();

    // Takes the file back; only after a successful flush, so nothing buffered is lost. The writer is
    // empty afterwards.
    Fd release_file();

private:
    void write_out_ignoring_errors();

    Fd m_file;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_used = 0;
};

MovieWriter new_movie_writer(Fd file);

// Writes all bytes to the descriptor, retrying interrupted and partial writes. `written` tells how many
// went out, also on failure.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::size_t& written);

}  // namespace recorder
