/*
 * Tests a server log that keeps only its newest lines, the pump that fills it from a file
 * descriptor, and the capture that starts pumps on a child's stdout and stderr pipes.
 * session_end_reason reads the log afterwards and appends to a message each kept line that
 * contains "ERROR" or "Exception" with that exact case, oldest first. A pumped log is complete
 * only at end of stream, so the pump test closes the write end and joins the thread before it
 * reads the log.
 */
#include "session/server_log.hpp"

#include "base/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <thread>

namespace {

using session::ServerLog;

TEST(ServerLog, KeepsTheNewestTwentyLines)
{
    ServerLog log;
    for (int i = 1; i <= 25; ++i) log.append((i == 3 || i == 24 ? "ERROR line " : "line ") + std::to_string(i));
    EXPECT_EQ(session::session_end_reason("Gone.", log), "Gone.\nERROR line 24");
}

TEST(ServerLog, EndReasonAppendsOnlyCaseSensitiveMatches)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string reason;
    };
    // Lower-case "error" and "exception" do not match. Matches follow the message, each after a
    // line feed, with none at the very end.
    const Case cases[] = {
        {"no line matches: the message comes back unchanged", {"INFO: ok", "error: lower case", "an exception"}, "Msg."},
        {"two matches, oldest first, no final line feed",
         {"java.lang.IllegalStateException: x", "INFO", "[server] ERROR: y"},
         "Msg.\njava.lang.IllegalStateException: x\n[server] ERROR: y"},
        {"empty lines are kept but never match", {"", "ERROR"}, "Msg.\nERROR"},
    };
    for (const Case& row : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this iteration.
        SCOPED_TRACE(row.name);
        ServerLog log;
        for (const auto& line : row.lines) log.append(line);
        EXPECT_EQ(session::session_end_reason("Msg.", log), row.reason);
    }
}

TEST(ServerLog, PumpKeepsEveryLineToTheEndOfTheStream)
{
    // full holds 8,187 bytes, so "ERROR" + full is exactly 8,192 bytes, and "ERROR" +
    // full.substr(1) is 8,191, which leaves room for its carriage return.
    const std::string full(8192 - 5, 'x');  // "ERROR" and this fill the 8,192-byte read buffer exactly
    struct Case {
        const char* name;
        std::string output;
        std::string reason;
    };
    // Cases: a CRLF pair counts as one line end, and text after the last line feed is still a line
    // at end of stream. A stray 0xFF byte becomes EF BF BD, the UTF-8 form of U+FFFD. Only the
    // single carriage return just before a line feed is stripped. A 9,000-odd-byte line is split
    // at 8,192 bytes.
    const Case cases[] = {
        {"CRLF line with Exception, and text after the last line feed",
         "INFO a\r\nSome Exception here\r\nERROR tail", "R\nSome Exception here\nERROR tail"},
        {"a line that is not UTF-8 is kept with U+FFFD, and the lines after it too",
         "ERROR one\n\xff ERROR bad\nERROR after\n", "R\nERROR one\n\xef\xbf\xbd ERROR bad\nERROR after"},
        {"only a carriage return before a line feed goes; one that ends the stream stays",
         "ERROR a\r\r\nERROR b\r", "R\nERROR a\r\nERROR b\r"},
        {"a line of 8,192 bytes with its carriage return stays whole", "ERROR" + full.substr(1) + "\r\nERROR next\n",
         "R\nERROR" + full.substr(1) + "\nERROR next"},
        {"a longer line is cut after 8,192 bytes and its rest is the next line", "ERROR" + full + "ERROR rest\n",
         "R\nERROR" + full + "\nERROR rest"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        int pipe_ends[2];
        // O_CLOEXEC closes both ends in any program the process execs.
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        Fd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
        auto log = std::make_shared<ServerLog>();
        // The log is shared with the pump thread and is read only after the join.
        std::thread pump(session::pump_server_log, std::move(read_end), log);
        // The pump is already reading, so one write of the whole output does not stall on a full
        // pipe.
        ASSERT_EQ(::write(write_end.get(), row.output.data(), row.output.size()), static_cast<ssize_t>(row.output.size()));
        // Closing the last write end gives the pump end of stream. Without it, join would wait
        // forever.
        write_end.reset();
        pump.join();
        EXPECT_EQ(session::session_end_reason("R", *log), row.reason);
    }
}

TEST(ServerLog, CaptureTakesBothStreamsOfTheProcess)
{
    auto process = ChildProcess::spawn({"/bin/sh", {"-c", "echo 'out ERROR'; echo 'err Exception' >&2"},
                                        Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(process);
    // The capture takes both pipes from the process for its reader threads. The next line expects
    // stdout to be gone from the process.
    auto log = session::capture_server_output(*process);
    EXPECT_FALSE(process->take_stdout()) << "the pipes went to the threads";
    ASSERT_TRUE(process->wait());
    // The readers may still be appending after the child has exited, so this polls for up to 200 ×
    // 10 ms = 2 s until both matches are in.
    for (int i = 0; i < 200 && log->error_lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto lines = log->error_lines();
    // The two streams are read on separate threads and can land in either order, so the lines are
    // sorted before the comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"err Exception", "out ERROR"}));
}

}  // namespace
