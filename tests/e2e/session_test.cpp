// A mirroring session in the real program, started from its page the way the mirror view starts one:
// the page's channel carries the fake phone's H.264 fixture to its handler, `session-ended` reaches the
// page, and a stop leaves no server process and no forward behind.

#include "base/big_endian.hpp"
#include "h264_fixture.hpp"
#include "program_suite.hpp"
#include "session_page.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

using namespace std::chrono_literals;

namespace {

const std::string page_helpers = std::string(e2e::session_page_prelude) + R"(
const ended = [];
await ipc.listen('session-ended', (event) => ended.push(event.payload));
const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
const fnv = (bytes) => {
  let hash = 0x811c9dc5;
  for (const b of bytes) hash = Math.imul(hash ^ b, 0x01000193) >>> 0;
  return hash;
};
// The ends as received, with `own` in place of the channel they name: whether it is `channel`.
const ownEnds = (ends, channel) => ends.map(({ channel: id, ...end }) => ({ ...end, own: id === channel.id }));
const notConnected = async (serial) => {
  try { await ipc.invoke('set_muted', { serial, muted: true }); return null; } catch (e) { return e; }
};
)";

// A message as the page reports it: its 10-byte head in hexadecimal, its length and its FNV-1a hash.
struct Seen {
    std::string head;
    std::size_t length = 0;
    std::uint32_t hash = 0;
    bool operator==(const Seen&) const = default;
    friend void PrintTo(const Seen& seen, std::ostream* out)
    {
        *out << "head " << seen.head << ", " << seen.length << " bytes, hash " << seen.hash;
    }
};

std::uint32_t fnv(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t hash = 0x811c9dc5;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x01000193;
    return hash;
}

Seen seen(const std::vector<std::uint8_t>& message)
{
    std::string head;
    char digits[3];
    for (std::size_t i = 0; i < 10 && i < message.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", message[i]);
        head += digits;
    }
    return {head, message.size(), fnv(message)};
}

// The UiVideoMessages that the fake server's stream of `fixture` at `fps` becomes, sent once.
std::vector<Seen> expected_messages(const e2e::H264Fixture& fixture, std::uint64_t fps)
{
    std::vector<Seen> messages;
    std::vector<std::uint8_t> size{0, 0};
    append_be(size, std::uint32_t{fixture.width});
    append_be(size, std::uint32_t{fixture.height});
    messages.push_back(seen(size));
    std::vector<std::uint8_t> config{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    config.insert(config.end(), fixture.config.begin(), fixture.config.end());
    messages.push_back(seen(config));
    for (std::uint64_t i = 0; i < fixture.units.size(); ++i) {
        std::vector<std::uint8_t> frame{2, static_cast<std::uint8_t>(fixture.units[i].key)};
        append_be(frame, std::uint64_t{i * 1'000'000 / fps});
        frame.insert(frame.end(), fixture.units[i].bytes.begin(), fixture.units[i].bytes.end());
        messages.push_back(seen(frame));
    }
    return messages;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::string hex_of(std::string_view bytes)
{
    std::string hex;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// One program with the fake phone for both tests; each test starts its own serial. adb lists no phone:
// starting a session does not look at the list, and the home view's polling stays quiet.
class Session : public e2e::ProgramSuite<Session> {
protected:
    static e2e::ProgramOptions options() { return {.scenario = e2e::serving_scenario()}; }

    json::Value page(const std::string& body) { return e2e::page_value(*app, page_helpers, body, 40s); }

    // Nothing of a stopped session is left on the phone's side.
    static void expect_nothing_left()
    {
        EXPECT_EQ(phone->forwards_left(), 0u);
        for (pid_t pid : phone->server_pids()) EXPECT_FALSE(alive(pid)) << "server " << pid << " still runs";
    }
};

TEST_F(Session, StreamsTheFixtureToThePageInOrderAndStopsClean)
{
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    const auto expected = expected_messages(fixture, 60);
    phone->set_server_scenario("FAKE0001", {{"fps", 60}, {"end", "hold"}});

    auto result = page(R"(
        const channel = new ipc.Channel();
        const messages = [];
        channel.onmessage = (m) => messages.push([hex(m.subarray(0, 10)), m.length, fnv(m)]);
        const info = await ipc.invoke('start_session', { serial: 'FAKE0001', options, onVideo: channel });
        await until(() => messages.length >= )" + std::to_string(expected.size()) + R"(, 'the whole fixture');
        await sleep(200);  // anything more than the fixture would show up here
        const serverRunning = ended.length === 0;
        await ipc.invoke('stop_session', { serial: 'FAKE0001' });
        await until(() => ended.length > 0, 'session-ended');
        channel.close();
        return { info, messages, serverRunning, ended: ownEnds(ended, channel), afterStop: await notConnected('FAKE0001') };)");
    ASSERT_TRUE(result.is_object());

    EXPECT_EQ(result["info"], json::Value::parse(R"({"deviceName":"Fake Phone","codec":"h264","audio":true})"));
    const auto& messages = result["messages"];
    ASSERT_EQ(messages.size(), expected.size()) << "a size, a configuration and " << fixture.units.size() << " frames";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        Seen got{messages[i][0].get<std::string>(), messages[i][1].get<std::size_t>(), messages[i][2].get<std::uint32_t>()};
        ASSERT_EQ(got, expected[i]);
    }
    EXPECT_EQ(expected[0].head, "000000000140000000f0") << "320 x 240";
    EXPECT_EQ(expected[2].head.substr(0, 4), "0201") << "the fixture starts with a key frame";

    EXPECT_TRUE(result["serverRunning"]) << "the stream held until the stop";
    EXPECT_EQ(result["ended"], json::Value::parse(
                                   R"([{"serial":"FAKE0001","reason":"Video stream ended: failed to fill whole buffer","own":true}])"));
    EXPECT_EQ(result["afterStop"], "FAKE0001 is not connected");
    EXPECT_EQ(phone->server_pids().size(), 1u);
    expect_nothing_left();
}

TEST_F(Session, EndsWhenThePageClosesItsChannel)
{
    phone->set_server_scenario("FAKE0002", {{"fps", 60}, {"loop", true}});

    auto result = page(R"(
        const channel = new ipc.Channel();
        let count = 0;
        channel.onmessage = () => { if (++count === 10) channel.close(); };
        await ipc.invoke('start_session', { serial: 'FAKE0002', options, onVideo: channel });
        await until(() => ended.length > 0, 'session-ended');
        const stillRegistered = (await notConnected('FAKE0002')) === null;
        await ipc.invoke('stop_session', { serial: 'FAKE0002' });
        return { ended: ownEnds(ended, channel), stillRegistered, afterStop: await notConnected('FAKE0002') };)");
    ASSERT_TRUE(result.is_object());

    EXPECT_EQ(result["ended"], json::Value::parse(R"([{"serial":"FAKE0002","reason":"The window closed.","own":true}])"));
    EXPECT_TRUE(result["stillRegistered"]) << "the page stops its session itself";
    EXPECT_EQ(result["afterStop"], "FAKE0002 is not connected");
    expect_nothing_left();
}

// The adb process that runs the server dies at its next write once its output is no longer read, so
// a log line that is not UTF-8 must be read on like any other.
TEST_F(Session, ServerLineThatIsNotUtf8NeitherEndsTheSessionNorHidesLaterLines)
{
    const auto expected = expected_messages(e2e::load_h264_fixture("video_320x240.h264"), 60);
    phone->set_server_scenario("FAKE0003", {{"stdout_hex", hex_of("\xff ERROR: bad byte\n")},
                                            {"stdout_lines", {"ERROR: after the bad line"}},
                                            {"fps", 60},
                                            {"end", "close"}});

    auto result = page(R"(
        const channel = new ipc.Channel();
        let count = 0;
        channel.onmessage = () => { ++count; };
        await ipc.invoke('start_session', { serial: 'FAKE0003', options, onVideo: channel });
        await until(() => ended.length > 0, 'session-ended');
        await ipc.invoke('stop_session', { serial: 'FAKE0003' });
        return { ended, count };)");
    ASSERT_TRUE(result.is_object());

    EXPECT_EQ(result["count"], expected.size()) << "the whole fixture came through";
    EXPECT_EQ(result["ended"][0]["reason"],
              "Video stream ended: failed to fill whole buffer\n\xef\xbf\xbd ERROR: bad byte\nERROR: after the bad line");
    expect_nothing_left();
}

// Every `adb devices` hangs: calls of the device list pile up, and a stop still answers at once.
TEST_F(Session, StopAnswersWhileListingsHangInAdb)
{
    const std::filesystem::path hold = std::filesystem::temp_directory_path() / ("velacast-hold-" + std::to_string(::getpid()));
    std::ofstream(hold).put('\n');
    json::Json rules = json::Json::array();
    rules.push_back({{"match", {"start-server"}}});
    rules.push_back({{"match", {"devices", "-l"}}, {"hold_file", hold.string()}, {"stdout", "List of devices attached\n\n"}});
    phone->set_scenario({{"rules", rules}});

    auto result = page(R"(
        window.hungListings = [];
        for (let i = 0; i < 70; ++i) window.hungListings.push(ipc.invoke('list_devices').catch(String));
        await sleep(500);
        const stop = await Promise.race([ipc.invoke('stop_session', { serial: 'FAKE0009' }),
                                         sleep(15000).then(() => 'no answer in 15 s')]);
        return { stop };)");
    std::filesystem::remove(hold);
    EXPECT_EQ(result, json::Value::parse(R"({"stop": null})"));
    EXPECT_EQ(page("return (await Promise.all(window.hungListings)).length;"), 70) << "the listings answer once adb does";

    phone->set_scenario(e2e::serving_scenario());
}

// The process ends right after the window: a start still waiting for the phone must not leave its
// server running or its forward in place.
TEST(SessionAtClose, ClosingTheWindowDuringAStartLeavesNoServerAndNoForward)
{
    e2e::FakePhone phone;
    phone.set_scenario(e2e::serving_scenario());
    phone.set_server_scenario("FAKE0004", {{"listen_delay", 5}});
    e2e::Desktop desktop;
    e2e::App app(desktop, phone.environment());

    auto fired = app.eval(std::string(page_helpers) + R"(
        ipc.invoke('start_session', { serial: 'FAKE0004', options, onVideo: new ipc.Channel() }).catch(() => {});
        return null;)");
    ASSERT_TRUE(fired.ok) << fired.value.dump();
    for (int i = 0; i < 3000 && phone.server_pids().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(phone.server_pids().size(), 1u) << "the start is waiting for the server";

    app.invoke("plugin:test|close");
    auto status = app.wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    EXPECT_EQ(phone.forwards_left(), 0u);
    for (pid_t pid : phone.server_pids()) EXPECT_FALSE(alive(pid)) << "server " << pid << " outlived the program";
}

}  // namespace
