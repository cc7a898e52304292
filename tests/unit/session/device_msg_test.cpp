/*
 * Tests session::run_device_messages by running it on its own thread against one end of an AF_UNIX
 * socket pair while the test writes the phone's bytes into the other end. DeviceThread starts that
 * thread, collects each delivered clipboard text under a mutex and fulfils a promise once the
 * reader returns, so tests can wait for the end with a timeout. Each test sends a stream, then
 * either closes the phone end, sends a byte that stops the reader, or shuts down the session's
 * duplicate descriptor, and checks the texts in order. The rows show that type 0 carries a text,
 * types 1 and 2 are skipped by their length, and types 3 and 255 stop reading.
 */
#include "session/device_msg.hpp"

#include "base/big_endian.hpp"
#include "session/control_connection.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Returns the bytes append_be adds for a 32-bit value; clipboard uses them as the length prefix.
std::string be32(std::uint32_t value)
{
    std::string bytes;
    append_be(bytes, value);
    return bytes;
}

// Builds a clipboard message as the reader takes it: type byte 0, a four-byte length, then the
// text; clipboard("no") is 1 + 4 + 2 = 7 bytes.
std::string clipboard(const std::string& text) { return std::string(1, '\0') + be32(text.size()) + text; }

// The device-message thread on one end of a real socket pair; the test plays the phone on the other.
class DeviceThread {
public:
    DeviceThread()
    {
        int fds[2];
        // fds[0] becomes the device thread's connection and fds[1] stays with the test as the
        // phone.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << std::strerror(errno);
        m_phone = Fd(fds[1]);
        // A second descriptor on the same socket, standing for the session's copy; it stays open
        // after the thread closes its own, so tests can still write through it or shut the socket
        // down.
        m_duplicate = Fd(::fcntl(fds[0], F_DUPFD_CLOEXEC, 0));
        // Taken before the thread starts so ends_within can wait on it; the value is set only
        // after run_device_messages returns.
        m_ended = m_end.get_future();
        // The Fd is moved into the lambda, so the thread's copy lives only as long as that lambda.
        m_thread = std::thread([this, connection = Fd(fds[0])]() mutable {
            // The callback runs on the device thread while the test may call texts(), so each push
            // happens under m_mutex.
            session::run_device_messages(std::move(connection), [this](std::string text) {
                std::lock_guard lock(m_mutex);
                m_texts.push_back(std::move(text));
            });
            m_end.set_value();
        });
    }

    // Shutting down both directions of the duplicate ends reads on the thread's descriptor too,
    // because both refer to one socket; without it the join could wait forever when the phone end
    // is still open, for example after a failed ASSERT.
    ~DeviceThread()
    {
        ::shutdown(m_duplicate.get(), SHUT_RDWR);
        m_thread.join();
    }

    // Writes from a thread of its own, so that the device thread can read while a long message goes out.
    void send(std::string bytes)
    {
        // The caller blocks until every byte is written or sending fails; a separate thread keeps
        // the write apart from the test thread while the device thread drains a stream larger than
        // the socket buffer.
        std::thread([fd = m_phone.get(), bytes = std::move(bytes)] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of
                // SIGPIPE ending the test binary.
                ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                // An error or a zero-byte send stops the write quietly, for instance once the
                // reader has ended on type 255 and closed its side.
                if (sent <= 0) return;
                done += static_cast<std::size_t>(sent);
            }
        }).join();
    }

    // Once everything sent is read, the device thread sees end of stream.
    void close_phone_end() { m_phone.reset(); }
    int phone() const { return m_phone.get(); }
    int duplicate() const { return m_duplicate.get(); }
    // With a zero limit this only checks whether the thread has already ended.
    bool ends_within(std::chrono::seconds limit) { return m_ended.wait_for(limit) == std::future_status::ready; }

    // Polls every millisecond; true as soon as at least count texts exist, false once the deadline
    // passes first.
    bool delivered_within(std::size_t count, std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (texts().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Returns a copy taken under the lock, so the caller can inspect it while the thread keeps
    // appending.
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    Fd m_phone;
    Fd m_duplicate;  // what the session keeps to write and to shut the connection down
    std::promise<void> m_end;
    std::future<void> m_ended;
    std::mutex m_mutex;
    std::vector<std::string> m_texts;  // guarded by m_mutex
    // Assigned in the constructor body, after the members the thread uses exist; the destructor
    // joins it before any member is destroyed.
    std::thread m_thread;
};

// In "type 1 takes 9 bytes" the body is the 7 bytes of looks_like_clipboard plus one zero, so only
// "x" is read; in the "last two bytes" row the header gives size 7, which skips
// looks_like_clipboard exactly.
TEST(DeviceMessages, DeliversClipboardTextsAndSkipsOtherMessagesByteExactly)
{
    struct Row {
        const char* name;
        std::string stream;  // the phone then closes the connection
        std::vector<std::string> texts;
    };
    const std::string looks_like_clipboard = clipboard("no");  // 7 bytes that must be skipped, not read
    const Row rows[] = {
        {"empty text", std::string(5, '\0'), {""}},
        {"two texts in order", clipboard("héllo") + clipboard("wörld"), {"héllo", "wörld"}},
        {"invalid UTF-8 replaced",
            clipboard("a\xFF" "b\xE2\x82" "c\xED\xA0\x80" "d\xF0\x9F\x98"),
            {"a\uFFFD" "b\uFFFD" "c\uFFFD\uFFFD\uFFFD" "d\uFFFD"}},
        {"type 1 takes 9 bytes", std::string(1, '\1') + looks_like_clipboard + std::string(1, '\0') + clipboard("x"), {"x"}},
        {"type 2 with S = 0 takes 5 bytes", std::string("\2\0\0\0\0", 5) + clipboard("y"), {"y"}},
        {"type 2 with S = 1000 takes 1005 bytes",
            std::string("\2\xAB\xCD\x03\xE8", 5) + std::string(1000, '\0') + clipboard("z"), {"z"}},
        {"type 2 reads the size from its last two bytes",
            std::string("\2\xFF\xFF\0\x07", 5) + looks_like_clipboard + clipboard("w"), {"w"}},
        {"type 3 ends the reading", clipboard("before") + "\3" + clipboard("after"), {"before"}},
        {"type 255 ends the reading", "\xFF" + clipboard("after"), {}},
        {"closed inside the length", std::string("\0\0\0", 3), {}},
        {"closed inside the text", std::string(1, '\0') + be32(16) + "abc", {}},
        {"closed inside a type 1 body", std::string("\1\0\0\0", 4), {}},
        {"closed inside a type 2 body", std::string("\2\0\0\0\x10", 5) + "abc", {}},
        {"an enormous declared length ends with the stream",
            clipboard("first") + std::string(1, '\0') + be32(0xFFFFFFFF) + std::string(100'000, 'x'), {"first"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh socket pair per row, so leftover bytes of one row never reach the next.
        DeviceThread thread;
        thread.send(row.stream);
        // Rows without a stopping byte end only through this end of stream.
        thread.close_phone_end();
        // A failed ASSERT leaves the test here; the destructor still shuts the socket down and
        // joins the thread.
        ASSERT_TRUE(thread.ends_within(5s));
        EXPECT_EQ(thread.texts(), row.texts);
    }
}

// A text one byte over device_clipboard_limit is dropped while the one exactly at the limit is
// delivered, and the reader then goes on to "after".
TEST(DeviceMessages, TextsOverTheLimitAreDroppedAndReadingGoesOn)
{
    const std::string at_limit(session::device_clipboard_limit, 'a');
    DeviceThread thread;
    thread.send(clipboard(std::string(session::device_clipboard_limit + 1, 'b')) + clipboard(at_limit)
        + clipboard("after"));
    thread.close_phone_end();
    ASSERT_TRUE(thread.ends_within(10s));
    auto texts = thread.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0] == at_limit) << "the text at the limit is kept whole";
    EXPECT_EQ(texts[1], "after");
}

// Byte 3 stops the reader though the phone end is never closed; the check then writes through a
// copy of the duplicate to show the socket still works.
TEST(DeviceMessages, AnUnknownTypeEndsTheThreadWhileTheConnectionStaysOpen)
{
    DeviceThread thread;
    thread.send("\x03" + clipboard("never read"));
    ASSERT_TRUE(thread.ends_within(5s));
    EXPECT_TRUE(thread.texts().empty());

    // The thread closed its descriptor, but the session's duplicate still reaches the phone.
    session::ControlConnection control(Fd(::fcntl(thread.duplicate(), F_DUPFD_CLOEXEC, 0)));
    // encode_control writes on a fresh copy of the duplicate, so the check does not depend on the
    // thread's descriptor, which is closed by now.
    ASSERT_TRUE(session::encode_control(&control, session::control::ResetVideo{}));
    char byte = 0;
    ASSERT_EQ(::read(thread.phone(), &byte, 1), 1);
    // The first byte the phone reads is the first one encode_control writes for ResetVideo.
    EXPECT_EQ(byte, 0x11);
}

// ControlConnection::shutdown on a copy of the duplicate acts on the shared socket, which ends the
// thread's blocked read.
TEST(DeviceMessages, ShuttingTheSessionsDuplicateDownEndsTheThread)
{
    DeviceThread thread;
    thread.send(clipboard("one"));
    ASSERT_TRUE(thread.delivered_within(1, 5s));  // the thread now blocks in its next read
    // Confirms the thread is still running, so its later end comes from the shutdown and not from
    // the earlier message.
    EXPECT_FALSE(thread.ends_within(0s));
    session::ControlConnection control(Fd(::fcntl(thread.duplicate(), F_DUPFD_CLOEXEC, 0)));
    control.shutdown();
    ASSERT_TRUE(thread.ends_within(5s));
    EXPECT_EQ(thread.texts(), std::vector<std::string>{"one"});
}

}  // namespace
