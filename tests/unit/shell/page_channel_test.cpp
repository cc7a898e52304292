// The page channel's frames, its credit window and how it notices that the page has gone, over a real
// pipe and a real socket pair; and the registry, which holds a channel only until a command takes it.

#include "shell/page_channel.hpp"
#include "shell/socket_channel.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A real pipe whose write end goes to the channel and whose read end plays the page; both ends are
// close-on-exec.
struct Pipe {
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        read_end = Fd(ends[0]);
        write_end = Fd(ends[1]);
        // Raises the pipe's capacity to 1 MiB (1 << 20 bytes), so that in these tests the credit
        // window, not the pipe's buffer, is what holds a sender back.
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    }
    // Loops because one read may return fewer bytes than asked; it stops at end of file or on an
    // error and returns only what arrived, so callers check the size.
    std::vector<std::uint8_t> read_exactly(std::size_t size)
    {
        std::vector<std::uint8_t> bytes(size);
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(read_end.get(), bytes.data() + got, size - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    Fd read_end;
    Fd write_end;
};

TEST(PageChannel, FramesEachMessageWithItsLittleEndianLength)
{
    Pipe pipe;
    shell::PipeChannel channel(std::move(pipe.write_end));
    std::vector<std::uint8_t> message(300, 7);
    ASSERT_TRUE(channel.send(message));
    ASSERT_TRUE(channel.send({}));
    auto bytes = pipe.read_exactly(4 + 300 + 4);
    ASSERT_EQ(bytes.size(), 308u);
    // 300 is 0x012c, so its length prefix reads 2c 01 00 00, lowest byte first; the empty message
    // still costs four zero bytes of length.
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<std::uint8_t>{0x2c, 0x01, 0, 0}));
    EXPECT_EQ(bytes[4], 7);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.end() - 4, bytes.end())), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(PageChannel, WaitsForTheAcknowledgementOnceTheWindowIsFull)
{
    Pipe pipe;
    auto channel = std::make_shared<shell::PipeChannel>(std::move(pipe.write_end));
    // Each message of frame − 4 bytes plus its four-byte length makes exactly one quarter of the
    // window, so credit is counted on framed bytes, length included.
    const std::size_t frame = shell::PipeChannel::credit_window / 4;
    std::vector<std::uint8_t> message(frame - 4, 1);
    // Reads all five frames so the pipe never stalls the sender; only missing credit can.
    std::jthread drain([&] { pipe.read_exactly(5 * frame); });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(channel->send(message));  // exactly the window
    auto fifth = std::async(std::launch::async, [&] { return channel->send(message); });
    EXPECT_EQ(fifth.wait_for(300ms), std::future_status::timeout);  // the page has not caught up
    // Credit comes back in any amounts and adds up: frame − 1 here plus 1 below make the one frame
    // the fifth send needs.
    channel->acknowledge(frame - 1);
    EXPECT_EQ(fifth.wait_for(200ms), std::future_status::timeout);  // one byte short
    channel->acknowledge(1);
    ASSERT_EQ(fifth.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(fifth.get());
}

TEST(PageChannel, AMessageLargerThanTheWindowGoesAlone)
{
    Pipe pipe;
    shell::PipeChannel channel(std::move(pipe.write_end));
    // Ten bytes more than the whole window: nothing is acknowledged, yet the send completes, so a
    // message the window could never hold is not kept waiting for credit.
    std::vector<std::uint8_t> message(shell::PipeChannel::credit_window + 10, 2);
    std::jthread drain([&] { pipe.read_exactly(message.size() + 4); });
    EXPECT_TRUE(channel.send(message));
}

TEST(PageChannel, ReportsFailureOnceThePageIsGone)
{
    struct Case {
        const char* name;
        bool close_read_end;  // the page cancelled its reader
        bool close_channel;   // the page navigated or the window went away
    } cases[] = {
        {"reader cancelled while sending", true, false},
        {"page gone while waiting for credit", false, true},
        {"reader cancelled while waiting for credit", true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Pipe pipe;
        auto channel = std::make_shared<shell::PipeChannel>(std::move(pipe.write_end));
        // Fills the window to 100 bytes short (window − 100 payload + 4 length), so the 1000-byte
        // message below, 1004 framed, cannot fit and must wait.
        std::vector<std::uint8_t> full(shell::PipeChannel::credit_window - 100, 3);
        std::jthread drain([&] { pipe.read_exactly(full.size() + 4); });
        ASSERT_TRUE(channel->send(full));
        // Joining first leaves the pipe empty when the second send blocks, so that send waits on
        // credit alone.
        drain.join();
        auto blocked = std::async(std::launch::async, [&] { return channel->send(std::vector<std::uint8_t>(1000, 4)); });
        EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
        if (row.close_read_end) pipe.read_end.reset();
        if (row.close_channel) channel->close();
        ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
        EXPECT_FALSE(blocked.get());
        // Once it has failed the channel stays failed: a later one-byte send is refused too.
        EXPECT_FALSE(channel->send(std::vector<std::uint8_t>(1, 5)));
    }
}

TEST(PageChannel, WriteToAClosedReaderFails)
{
    // With SIGPIPE ignored, a write to a pipe with no reader returns an error instead of ending
    // the process, which is what lets send report false.
    std::signal(SIGPIPE, SIG_IGN);  // as the program does at start
    Pipe pipe;
    shell::PipeChannel channel(std::move(pipe.write_end));
    pipe.read_end.reset();
    EXPECT_FALSE(channel.send(std::vector<std::uint8_t>(10, 1)));
}

// A connected Unix stream socket pair: ours goes to the channel, page stands for the page's end.
struct SocketPair {
    SocketPair()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ours = Fd(ends[0]);
        page = Fd(ends[1]);
    }
    Fd ours;
    Fd page;
};

TEST(SocketChannel, FramesEachMessageLikeThePipe)
{
    SocketPair pair;
    shell::SocketChannel channel(std::move(pair.ours));
    ASSERT_TRUE(channel.send(std::vector<std::uint8_t>(300, 7)));
    std::vector<std::uint8_t> bytes(304);
    // MSG_WAITALL makes recv wait for all 304 bytes: 4 of length and 300 of payload.
    ASSERT_EQ(recv(pair.page.get(), bytes.data(), bytes.size(), MSG_WAITALL), 304);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<std::uint8_t>{0x2c, 0x01, 0, 0}));
    EXPECT_EQ(bytes.back(), 7);
}

// A page that does not read holds the sender (the socket's buffer is the bound); the send fails once the
// page closes its end or the channel is closed, also while it waits.
TEST(SocketChannel, HoldsTheSenderAndFailsOnceThePageIsGone)
{
    struct Case {
        const char* name;
        bool close_page_end;
    } cases[] = {{"page closed its end", true}, {"page gone (navigated, window closed)", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        auto channel = std::make_shared<shell::SocketChannel>(std::move(pair.ours));
        auto blocked = std::async(std::launch::async, [&] {
            // Up to 1000 sends of 100000 bytes, 100 MB in all; returns the index of the first send
            // that fails, or 1000 if none does.
            for (int i = 0; i < 1000; ++i)
                if (!channel->send(std::vector<std::uint8_t>(100000, 1))) return i;
            return 1000;
        });
        EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout) << "100 MB went into a socket nobody reads";
        EXPECT_FALSE(channel->page_gone());
        if (row.close_page_end) pair.page.reset();
        else channel->close();
        ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
        // Fewer than 100 sends, under 10 MB, went through before the failure, so the sender was
        // held rather than everything being buffered.
        EXPECT_LT(blocked.get(), 100);
        EXPECT_FALSE(channel->send(std::vector<std::uint8_t>(1, 5)));
        // page_gone is checked only when the page's end was closed; after closing the channel
        // ourselves it is not asserted either way.
        if (row.close_page_end) EXPECT_TRUE(channel->page_gone());
    }
}

// Whether a descriptor number is open in this process.
bool is_open(int fd)
{
    // F_GETFD fails with -1 on a descriptor number that is not open.
    return fcntl(fd, F_GETFD) != -1;
}

TEST(ChannelRegistry, ACommandTakesTheChannelAndItClosesWithItsLastHolder)
{
    shell::ChannelRegistry registry;
    SocketPair pair;
    const int ours = pair.ours.get();
    registry.add(1, std::make_shared<shell::SocketChannel>(std::move(pair.ours)));
    // take removes the entry, so the second take below finds nothing; the descriptor stays open
    // only while the returned pointer holds it.
    auto taken = registry.take(1);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(is_open(ours));
    taken.reset();  // the session ended, or its start failed
    EXPECT_FALSE(is_open(ours));
    EXPECT_FALSE(registry.take(1));
}

TEST(ChannelRegistry, AnUntakenChannelThePageLetGoClosesAtTheNextOpening)
{
    shell::ChannelRegistry registry;
    SocketPair cancelled, kept;
    const int cancelled_end = cancelled.ours.get(), kept_end = kept.ours.get();
    registry.add(1, std::make_shared<shell::SocketChannel>(std::move(cancelled.ours)));
    registry.add(2, std::make_shared<shell::SocketChannel>(std::move(kept.ours)));
    cancelled.page.reset();
    SocketPair next;
    // Adding a channel is when the registry drops untaken entries whose page end has closed; the
    // one whose page still holds its end stays and can still be taken.
    registry.add(3, std::make_shared<shell::SocketChannel>(std::move(next.ours)));
    EXPECT_FALSE(is_open(cancelled_end));
    EXPECT_TRUE(is_open(kept_end)) << "the page still holds this one";
    EXPECT_TRUE(registry.take(2));
}

TEST(PageChannel, ParsesOnlyChannelReferences)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    } cases[] = {
        {"__CHANNEL__:1", 1},
        {"__CHANNEL__:18446744073709551615", 18446744073709551615ull},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:1x", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__channel__:1", std::nullopt},
        {"1", std::nullopt},
        {"__CHANNEL__:18446744073709551616", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // Only the exact upper-case prefix followed by decimal digits that fit in 64 bits parses;
        // 18446744073709551615 is 2^64 − 1, and one more is rejected.
        EXPECT_EQ(shell::parse_channel_reference(row.text), row.id);
    }
}

}  // namespace
