#include "session/video_stream.hpp"

#include "base/child_process.hpp"
#include "e2e/h264_fixture.hpp"
#include "recorder/recorder.hpp"
#include "session/server_log.hpp"
#include "session/stream_frame.hpp"
#include "support/app_doubles.hpp"
#include "support/sockets.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;
using e2e::stream_packet;

constexpr std::uint64_t session_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t config_bit = std::uint64_t{1} << 62;
constexpr std::uint64_t key_bit = std::uint64_t{1} << 61;

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Runs a video thread over a real loopback connection, feeds it `wire`, closes the phone's end, and
// answers what the page received and the session-ended reason.
struct StreamRun {
    std::vector<Bytes> messages;
    std::string reason;
    std::size_t sends = 0;
};

StreamRun run_stream(const Bytes& wire, std::size_t accepted = SIZE_MAX,
                     std::shared_ptr<session::ServerLog> log = std::make_shared<session::ServerLog>())
{
    auto [ours, phone] = loopback_pair();
    auto app = std::make_shared<RecordingAppLink>();
    auto channel = std::make_shared<RecordingChannel>(accepted);
    std::thread thread(session::run_video_stream,
                       session::VideoStream{app, "SERIAL1", std::move(ours), channel, log,
                                            std::make_shared<recorder::Recorder>()});
    send_bytes(phone, wire);
    phone.reset();
    thread.join();
    auto reason = app->wait_session_ended("SERIAL1", std::chrono::milliseconds(0));
    EXPECT_EQ(app->events().size(), 1u);
    return {channel->messages(), reason.value_or("<no session-ended>"), channel->sends()};
}

TEST(VideoStream, TurnsEachPacketKindIntoItsPageMessage)
{
    struct Case {
        const char* name;
        Bytes wire;
        Bytes message;
    };
    const Case cases[] = {
        {"a session packet carries width and height", stream_packet(session_bit | 1080, 2400),
         {0, 0, 0, 0, 0x04, 0x38, 0, 0, 0x09, 0x60}},
        {"0xC0 is a session packet: no payload is read although the height is not zero",
         stream_packet(session_bit | config_bit | 1080, 2400), {0, 0, 0, 0, 0x04, 0x38, 0, 0, 0x09, 0x60}},
        {"a configuration packet with bit 61 has flag 0 and eight zeros",
         stream_packet(config_bit | key_bit | 77, 3, {0xAA, 0xBB, 0xCC}), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC}},
        {"an empty configuration packet", stream_packet(config_bit, 0), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a key frame at 5 s", stream_packet(key_bit | 5'000'000, 2, {0x65, 0x88}),
         {2, 1, 0, 0, 0, 0, 0, 0x4C, 0x4B, 0x40, 0x65, 0x88}},
        {"an empty media packet", stream_packet(1234, 0), {2, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xD2}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        StreamRun run = run_stream(row.wire);
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0], row.message);
        EXPECT_EQ(run.reason, "Video stream ended: failed to fill whole buffer");
    }
}

TEST(VideoStream, KeepsPacketsInOrderAcrossTheReadBuffer)
{
    // Payloads larger than the 1 MiB read buffer take the direct path; small ones go through the buffer.
    Bytes big(session::video_read_buffer_size + 123, 0x5A);
    Bytes wire = concat(concat(stream_packet(config_bit, 2, {7, 8}), stream_packet(key_bit | 1, static_cast<std::uint32_t>(big.size()), big)),
                        stream_packet(2, 1, {9}));
    StreamRun run = run_stream(wire);
    ASSERT_EQ(run.messages.size(), 3u);
    EXPECT_EQ(run.messages[1].size(), big.size() + 10);
    EXPECT_EQ(Bytes(run.messages[1].begin() + 10, run.messages[1].end()), big);
    EXPECT_EQ(run.messages[2], (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 9}));
}

TEST(VideoStream, EndsWithAReasonForEachWayTheStreamStops)
{
    auto log = std::make_shared<session::ServerLog>();
    log->append("INFO: fine");
    log->append("ERROR: Encoder died");
    struct Case {
        const char* name;
        Bytes wire;
        std::size_t accepted;
        std::shared_ptr<session::ServerLog> log;
        std::size_t messages;
        std::string reason;
    };
    const Case cases[] = {
        {"closed inside a payload: nothing of that packet is sent", concat(stream_packet(1, 1, {1}), stream_packet(2, 10, {1, 2, 3})),
         SIZE_MAX, std::make_shared<session::ServerLog>(), 1, "Video stream ended: failed to fill whole buffer"},
        {"closed inside a header", Bytes{0, 0, 0}, SIZE_MAX, std::make_shared<session::ServerLog>(), 0,
         "Video stream ended: failed to fill whole buffer"},
        {"the server's error lines follow the reason", Bytes{}, SIZE_MAX, log, 0,
         "Video stream ended: failed to fill whole buffer\nERROR: Encoder died"},
        {"the page refuses a message: nothing more is read", concat(stream_packet(1, 0), stream_packet(2, 0)), 0,
         std::make_shared<session::ServerLog>(), 0, "The window closed."},
        {"a payload above the limit is not allocated", stream_packet(1, 0xFFFFFFF0), SIZE_MAX,
         std::make_shared<session::ServerLog>(), 0,
         "Video stream ended: the phone announced a packet of 4294967280 bytes, more than the limit of 67108864 bytes"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        StreamRun run = run_stream(row.wire, row.accepted, row.log);
        EXPECT_EQ(run.messages.size(), row.messages);
        EXPECT_EQ(run.reason, row.reason);
    }
    EXPECT_EQ(run_stream(concat(stream_packet(1, 0), stream_packet(2, 0)), 0).sends, 1u) << "one refused send ends the thread";
}

TEST(VideoStream, EndsWhenTheSessionShutsItsDuplicateDown)
{
    auto [ours, phone] = loopback_pair();
    Fd duplicate(::dup(ours.get()));
    auto app = std::make_shared<RecordingAppLink>();
    auto channel = std::make_shared<RecordingChannel>();
    std::thread thread(session::run_video_stream,
                       session::VideoStream{app, "S2", std::move(ours), channel, std::make_shared<session::ServerLog>(),
                                            std::make_shared<recorder::Recorder>(), std::make_shared<session::StopMark>(false), 7});
    send_bytes(phone, stream_packet(session_bit | 640, 360));
    channel->wait_messages(1);
    ::shutdown(duplicate.get(), SHUT_RDWR);
    thread.join();
    EXPECT_EQ(app->wait_session_ended("S2", std::chrono::milliseconds(0)),
              "Video stream ended: failed to fill whole buffer");
    // The end names the page's channel of this session, so the page knows whose end it is.
    EXPECT_EQ(app->events()[0].payload.dump(),
              R"({"serial":"S2","reason":"Video stream ended: failed to fill whole buffer","channel":7})");
}

// A server that fails prints its error and closes the stream; the line may still be in the pipe when the
// stream's end is seen. The end waits a bounded moment for the server's output to end.
TEST(VideoStream, TheEndWaitsBrieflyForTheServersLastLines)
{
    struct Case {
        const char* name;
        const char* server;  // the server's shell script; its standard input is the test's
        const char* late_input;  // written once the stream has ended, then the input is closed; null: kept open
        std::string reason;
    };
    const Case cases[] = {
        {"the error line comes just after the end of the stream", "read line; echo \"$line\" >&2",
         "ERROR: the encoder stopped\n", "Video stream ended: failed to fill whole buffer\nERROR: the encoder stopped"},
        {"a server that runs on silently delays the end only by the bound", "sleep 60", nullptr,
         "Video stream ended: failed to fill whole buffer"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto server = ChildProcess::spawn({"/bin/sh", {"-c", row.server}, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
        ASSERT_TRUE(server);
        Fd input = server->take_stdin();
        auto log = session::capture_server_output(*server);
        auto [ours, phone] = loopback_pair();
        auto app = std::make_shared<RecordingAppLink>();
        const auto began = std::chrono::steady_clock::now();
        std::thread thread(session::run_video_stream,
                           session::VideoStream{app, "S4", std::move(ours), std::make_shared<RecordingChannel>(), log,
                                                std::make_shared<recorder::Recorder>()});
        phone.reset();
        if (row.late_input) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(::write(input.get(), row.late_input, std::strlen(row.late_input)),
                      static_cast<ssize_t>(std::strlen(row.late_input)));
            input.reset();
        }
        thread.join();
        EXPECT_LT(std::chrono::steady_clock::now() - began, session::server_output_drain_limit + std::chrono::seconds(3));
        EXPECT_EQ(app->wait_session_ended("S4", std::chrono::milliseconds(0)), row.reason);
        (void)server->kill();
    }
}

// Holds the thread inside its first send until released, so that the connection can change under a
// thread that is busy while bytes wait in its queue.
class HeldChannel final : public PageChannel {
public:
    bool send(std::span<const std::uint8_t>) override
    {
        std::unique_lock lock(m_mutex);
        ++m_sends;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return true;
    }

    bool wait_held()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_sends > 0; });
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_sends = 0;
    bool m_released = false;
};

// Sends one byte at a time until the connection refuses one; answers whether it did within 5 s.
bool send_until_refused(const Fd& socket)
{
    const std::uint8_t byte = 0;
    for (int i = 0; i < 500; ++i) {
        if (::send(socket.get(), &byte, 1, MSG_NOSIGNAL) < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// After our own shutdown the kernel resets the connection when the phone's next frame comes in, and the
// read that follows fails with ECONNRESET. That is still the end the stop made; a reset by the phone
// itself is a read error with the system's text.
TEST(VideoStream, AResetIsTheEndOfTheStreamOnlyOnceTheSessionIsStopping)
{
    struct Case {
        const char* name;
        bool stop;
        std::string reason;
    };
    const Case cases[] = {
        {"the phone resets the connection", false, "Video stream ended: Connection reset by peer (os error 104)"},
        {"the phone sends on after the session's stop", true, "Video stream ended: failed to fill whole buffer"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto [ours, phone] = loopback_pair();
        Fd duplicate(::dup(ours.get()));
        auto stopping = std::make_shared<session::StopMark>(false);
        auto app = std::make_shared<RecordingAppLink>();
        auto channel = std::make_shared<HeldChannel>();
        std::thread thread(session::run_video_stream,
                           session::VideoStream{app, "S3", std::move(ours), channel, std::make_shared<session::ServerLog>(),
                                                std::make_shared<recorder::Recorder>(), stopping});
        send_bytes(phone, concat(stream_packet(session_bit | 640, 360), stream_packet(2, 1, {9})));
        ASSERT_TRUE(channel->wait_held());  // the frame waits in the queue behind the held session packet
        if (row.stop) {
            stopping->store(true);  // as session_stop does it
            ::shutdown(duplicate.get(), SHUT_RDWR);
            EXPECT_TRUE(send_until_refused(phone)) << "our kernel answers the late bytes with a reset";
        } else {
            linger abort{.l_onoff = 1, .l_linger = 0};
            ::setsockopt(phone.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            phone.reset();
        }
        channel->release();
        thread.join();
        EXPECT_EQ(app->wait_session_ended("S3", std::chrono::milliseconds(0)), row.reason);
    }
}

}  // namespace
