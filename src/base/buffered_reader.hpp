#pragma once
// BufferedReader reads one stream descriptor through a buffer of a fixed capacity. It does not own the
// descriptor; its user keeps the Fd alive for as long as the reader is used.
//
// Threads: one reader belongs to one thread. Every call blocks until it has its bytes, the stream ends
// or the descriptor fails; an interrupted read is retried.

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class BufferedReader {
public:
    BufferedReader(int fd, std::size_t capacity);

    // Fills `destination` completely. A request at least as large as the buffer, met with an empty
    // buffer, is read straight into `destination` so a large payload is not copied twice.
    // Errors: "failed to fill whole buffer" when the stream ends first, else the system's error text.
    Result<void> read_exact(std::span<std::uint8_t> destination);

    // How a line that read_line delivered ended.
    enum class LineEnd { Feed, Cut, Stream };

    // Reads one line into `line`, without its line feed (a carriage return before it stays). A line
    // longer than `max_length` bytes is cut after that many bytes (LineEnd::Cut) and its rest comes as
    // the next line, so a stream without line feeds never holds more than `max_length` bytes. The text
    // after the last line feed comes as a last line (LineEnd::Stream). Answers nothing, with `line`
    // empty, at the end of the stream. Errors: the system's error text.
    Result<std::optional<LineEnd>> read_line(std::string& line, std::size_t max_length);

private:
    // Refills the empty buffer; answers the number of bytes read, 0 at the end of the stream.
    Result<std::size_t> fill();

    int m_fd;
    std::size_t m_capacity;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_begin = 0;  // first unread byte
    std::size_t m_end = 0;    // one past the last buffered byte
};
