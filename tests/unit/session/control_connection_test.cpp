/*
 * Checks that ControlConnection, driven through encode_control, writes each encoded message whole
 * and in order, and treats a missing connection as a success that sends nothing. A peer that
 * closed, a local shutdown or a TCP reset must each give a "Lost connection to the phone" error.
 * Writes from two threads must never interleave, and sends cut short by signals must resume
 * without losing or repeating bytes. Each test wraps one end of a socket in ControlConnection and
 * reads the far end with read_exactly. The fixture restores the default SIGPIPE action, so these
 * tests pass only if the write path itself keeps that signal from ending the process.
 */
#include "session/control_connection.hpp"

#include "session/control_encoding.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using session::ControlConnection;
namespace control = session::control;

struct SocketPair {
    Fd ours;  // handed to the code under test
    Fd phone;  // the far end
};

SocketPair socket_pair()
{
    int fds[2];
    // Both ends are close-on-exec and owned by Fd, so each test closes them on exit.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << std::strerror(errno);
    return {Fd(fds[0]), Fd(fds[1])};
}

// A stream read may return fewer bytes than asked for, so the function loops and retries on EINTR.
// At end of stream or on an error it returns the bytes it has, so callers can spot an early end by
// the size.
std::vector<std::uint8_t> read_exactly(int fd, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd, bytes.data() + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// A closed peer must show up as an error, not as SIGPIPE ending the test process.
class SigpipeDefault : public ::testing::Test {
protected:
    // The previous action is saved here and put back in TearDown, so later tests in the binary
    // keep their own SIGPIPE setting.
    void SetUp() override { m_previous = ::signal(SIGPIPE, SIG_DFL); }
    void TearDown() override { ::signal(SIGPIPE, m_previous); }

private:
    sighandler_t m_previous = SIG_DFL;
};

using ControlConnectionTest = SigpipeDefault;

TEST_F(ControlConnectionTest, SendsTheEncodedMessageWhole)
{
    auto [ours, phone] = socket_pair();
    ControlConnection connection(std::move(ours));
    control::Touch touch{0, -1, 100, 200, 1080, 2400, 1.0f, 1, 1};
    ASSERT_TRUE(session::encode_control(&connection, touch));
    ASSERT_TRUE(session::encode_control(&connection, control::ResetVideo{}));
    auto expected = session::serialize_control_msg(touch);
    // 0x11 is the one-byte ResetVideo. Reading exactly touch-plus-one bytes checks that both
    // messages arrived in order with nothing between them.
    expected.push_back(0x11);
    EXPECT_EQ(read_exactly(phone.get(), expected.size()), expected);
}

TEST_F(ControlConnectionTest, WithoutAConnectionNothingIsSentAndNothingFails)
{
    EXPECT_TRUE(session::encode_control(nullptr, control::Text{"hello"}));
}

TEST_F(ControlConnectionTest, AClosedOrShutConnectionGivesLostConnection)
{
    struct Row {
        const char* name;
        bool shut_down_by_us;  // else the phone closed its end
    };
    // Whether the phone's end was closed or our end was shut down, the write fails with EPIPE,
    // hence the exact "Broken pipe (os error 32)" text.
    for (const Row& row : {Row{"the phone closed the connection", false}, Row{"session_stop shut it down", true}}) {
        SCOPED_TRACE(row.name);
        auto [ours, phone] = socket_pair();
        ControlConnection connection(std::move(ours));
        if (row.shut_down_by_us)
            connection.shutdown();
        else
            phone.reset();
        auto sent = session::encode_control(&connection, control::BackOrScreenOn{1});
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text, "Lost connection to the phone: Broken pipe (os error 32)");
    }
}

TEST_F(ControlConnectionTest, APhoneThatHungUpOverTcpGivesLostConnection)
{
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    // The address had port 0, so the kernel picked a free port; getsockname reads back which one.
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    Fd ours(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(ours.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Fd phone(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(phone.valid());
    phone.reset();

    // The first writes may still be taken by the kernel before the reset arrives.
    ControlConnection connection(std::move(ours));
    // The loop runs only if a default Result<void> counts as success. It retries up to 100 times,
    // 5 ms apart, until a write fails; the error number can differ, so only the prefix and the
    // closing parenthesis are checked.
    Result<void> sent;
    for (int i = 0; i < 100 && sent; ++i) {
        sent = session::encode_control(&connection, control::Key{0, 29, 0, 0});
        if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text.starts_with("Lost connection to the phone: ")) << sent.error().text;
    EXPECT_TRUE(sent.error().text.ends_with(")")) << sent.error().text;  // "... (os error N)"
}

TEST_F(ControlConnectionTest, MessagesFromTwoThreadsNeverInterleave)
{
    auto [ours, phone] = socket_pair();
    ControlConnection connection(std::move(ours));
    constexpr int per_thread = 20;
    // Each message is 200,000 bytes of a single letter. If the two threads' bytes ever mixed
    // inside one body, the uniformity check would catch it.
    auto writer = [&](char fill) {
        for (int i = 0; i < per_thread; ++i) {
            // Far larger than the socket's buffer, so each write takes many sends.
            auto sent = session::encode_control(&connection, control::SetClipboard{0, std::string(200'000, fill), false});
            EXPECT_TRUE(sent);
        }
    };
    std::jthread a(writer, 'a');
    std::jthread b(writer, 'b');
    for (int message = 0; message < 2 * per_thread; ++message) {
        // The 14-byte SetClipboard header holds the type 9, an 8-byte sequence, the paste flag and
        // a 4-byte length.
        auto header = read_exactly(phone.get(), 14);
        ASSERT_EQ(header.size(), 14u);
        ASSERT_EQ(header[0], 9);
        auto body = read_exactly(phone.get(), 200'000);
        ASSERT_EQ(body.size(), 200'000u);
        ASSERT_TRUE(body.front() == 'a' || body.front() == 'b');
        ASSERT_TRUE(std::all_of(body.begin(), body.end(), [&](auto c) { return c == body.front(); }))
            << "message " << message << " holds bytes of another";
    }
}

// The handler does nothing. Its only effect is to interrupt a blocked send.
extern "C" void ignore_signal(int) {}

TEST_F(ControlConnectionTest, SignalsAndPartialSendsDoNotLoseOrRepeatBytes)
{
    // A handler without SA_RESTART makes a blocked send return early: EINTR before any byte moved, or a
    // short count after some did. Both must be resumed where they stopped.
    struct sigaction action{};
    // sa_flags stays zero, so SA_RESTART is off and an interrupted send returns early instead of
    // restarting.
    action.sa_handler = ignore_signal;
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    auto [ours, phone] = socket_pair();
    // A 4096-byte send buffer makes the large message block again and again, which leaves many
    // chances for a signal to land mid-send.
    int small = 4096;
    ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ControlConnection connection(std::move(ours));
    // 262,130 bytes is the clipboard cap, so nothing is cut. The repeating a–z pattern makes any
    // lost or repeated chunk shift the bytes so the final comparison fails.
    std::string text(262'130, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    control::SetClipboard msg{42, text, true};

    std::atomic<bool> done = false;
    Result<void> sent;
    std::thread writer([&] {
        sent = session::encode_control(&connection, msg);
        done = true;
    });
    // SIGUSR1 goes to the writer thread every 200 µs until the writer sets done.
    std::jthread interrupter([&, handle = writer.native_handle()] {
        while (!done) {
            ::pthread_kill(handle, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::uint8_t> received;
    auto expected = session::serialize_control_msg(msg);
    while (received.size() < expected.size()) {
        // The reader takes at most 1000 bytes at a time with short pauses, so the writer keeps
        // finding the buffer full and blocking.
        auto piece = read_exactly(phone.get(), std::min<std::size_t>(1000, expected.size() - received.size()));
        ASSERT_FALSE(piece.empty());
        received.insert(received.end(), piece.begin(), piece.end());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    interrupter.join();  // before the writer's join: the writer's handle must stay valid while it signals
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_TRUE(received == expected);
}

}  // namespace
