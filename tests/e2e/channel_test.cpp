// The page's channels, on both of their roads: the socket of the program's web-process extension, and the
// stream of the URI scheme that the page takes when that extension is not there. The same contract holds
// on each: every message whole and in order past any window, the sender held while the page is busy, a
// send that fails once the page stops reading, and descriptors that close when the channel ends, over a
// hundred sessions. Also: only our page's top frame, holding the run's key, can open a channel, and the
// fallback to the stream is said once on stderr.

#include "program_suite.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

enum class Road { Socket, Stream };

// One program per road, each on a desktop of its own (one desktop session holds one instance), with the
// fake phone for sessions.
class ChannelContract : public ::testing::TestWithParam<Road> {
protected:
    static void TearDownTestSuite() { hosts.clear(); }

    static e2e::Program& host()
    {
        auto& slot = hosts[GetParam()];
        if (!slot.app)
            slot.start({.scenario = e2e::serving_scenario(),
                        .binary = GetParam() == Road::Socket ? e2e::test_host_path() : e2e::stream_road_host_path()});
        return slot;
    }

    static json::Value page(const std::string& body, std::chrono::milliseconds timeout = 60s)
    {
        return e2e::page_value(*host().app, helpers, body, timeout);
    }

    static constexpr const char* helpers = R"(
const ipc = window.__VELACAST_INTERNALS__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, what, ms = 20000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(5);
  }
};
// Each test:stream message: stamp (8 bytes), index (u32 little-endian), filler 0x5a.
const indexOf = (m) => new DataView(m.buffer, m.byteOffset + 8, 4).getUint32(0, true);
const whole = (m, size) => m.length === size && m[size - 1] === 0x5a;
)";

    static inline std::map<Road, e2e::Program> hosts;
};

std::string road_name(const ::testing::TestParamInfo<Road>& info)
{
    return info.param == Road::Socket ? "Socket" : "Stream";
}

// What a process's descriptors are open on, one line each ("socket:[…]", "pipe:[…]", a path).
std::string descriptor_list(pid_t pid)
{
    std::string list;
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        list += entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    return list;
}

std::size_t open_descriptors(pid_t pid)
{
    const std::string list = descriptor_list(pid);
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
}

std::size_t web_process_descriptors(pid_t program)
{
    std::size_t count = 0;
    for (pid_t pid : test_support::children_named(program, "WebKitWebProces")) count += open_descriptors(pid);
    return count;
}

TEST_P(ChannelContract, DeliversEveryMessageWholeAndInOrderPastAnyWindow)
{
    // 300 messages of 64 KiB: more than the stream road lets the page fall behind by (its
    // acknowledgements must flow) and far more than the socket holds.
    auto result = page(R"(
        const channel = new ipc.Channel();
        const bad = [];
        let count = 0;
        channel.onmessage = (m) => { if (indexOf(m) !== count || !whole(m, 65546)) bad.push(count); ++count; };
        const sent = await ipc.invoke('plugin:test|stream', { channel, count: 300, size: 65546, intervalUs: 0 });
        await until(() => count >= sent, 'every message');
        await sleep(100);
        return { sent, count, bad: bad.slice(0, 5) };)");
    EXPECT_EQ(result["sent"], 300);
    EXPECT_EQ(result["count"], 300);
    EXPECT_EQ(result["bad"], json::Value::array());
}

TEST_P(ChannelContract, HoldsTheSenderWhileThePageIsBusy)
{
    // The page's thread is busy for 2 s at the first message; the sender tries to send 100 KB messages flat
    // out for 1 s. What it got out meanwhile is what the road holds, which must stay bounded; all of it
    // then arrives in order.
    auto result = page(R"(
        const channel = new ipc.Channel();
        let count = 0, ordered = true;
        channel.onmessage = (m) => {
          if (count === 0) { const end = Date.now() + 2000; while (Date.now() < end); }
          if (indexOf(m) !== count || !whole(m, 100000)) ordered = false;
          ++count;
        };
        const sent = await ipc.invoke('plugin:test|stream', { channel, count: 100000, size: 100000, intervalUs: 0, forMs: 1000 });
        await until(() => count >= sent, 'every message');
        channel.close();
        return { sent, count, ordered };)");
    ASSERT_TRUE(result.is_object());
    EXPECT_LE(result["sent"].get<int>() * 100000, 12 << 20) << "the sender was not held";
    EXPECT_EQ(result["count"], result["sent"]);
    EXPECT_TRUE(result["ordered"]);
}

TEST_P(ChannelContract, SendFailsOnceThePageStopsReading)
{
    auto result = page(R"(
        const channel = new ipc.Channel();
        let received = 0;
        channel.onmessage = () => { if (++received === 20) channel.close(); };
        return await ipc.invoke('plugin:test|stream', { channel, count: 100000, size: 100, intervalUs: 1000 });)");
    ASSERT_TRUE(result.is_number());
    EXPECT_LT(result.get<int>(), 1000);
}

TEST_P(ChannelContract, AnInvalidReferenceIsRefused)
{
    auto result = host().app->invoke("plugin:test|stream", R"({"channel":"__CHANNEL__:999999","count":1,"size":1,"intervalUs":0})");
    EXPECT_FALSE(result.ok);
}

TEST_P(ChannelContract, OnlyTheTopFrameWithTheKeyOpensAChannel)
{
    auto result = page(R"(
        const ask = (key) => new Promise((resolve) => __velacastTestOpenChannel(777, key, resolve));
        const frame = document.createElement('iframe');
        frame.src = '/index.html';
        const loaded = new Promise((resolve) => frame.onload = resolve);
        document.body.append(frame);
        await loaded;
        const inner = frame.contentWindow;
        const frameHas = [inner.__velacastDirectChannels, inner.__VELACAST_INTERNALS__].some((x) => x !== undefined);
        frame.remove();
        return { noKey: await ask(''), wrongKey: await ask('0'.repeat(48)), frameHas,
                 pageHas: window.__velacastDirectChannels !== undefined };)");
    EXPECT_EQ(result["noKey"], "velacast-channel-refused");
    EXPECT_EQ(result["wrongKey"], "velacast-channel-refused");
    EXPECT_EQ(result["frameHas"], false) << "an inner frame got the bridge";
    EXPECT_EQ(result["pageHas"], false) << "the page's own modules can reach the extension";
}

// A hundred sessions, ending every way a channel ends: a start that fails, a start with arguments the
// command refuses (the page closes its channel), a stop, the page closing its channel while the video
// flows, and the phone ending the stream. Two of each run at a time, side by side. Afterwards the
// program and its web process hold no more descriptors than before.
TEST_P(ChannelContract, DescriptorsCloseWhenChannelsEndOverAHundredSessions)
{
    auto& fake = *host().phone;
    const pid_t program = host().app->pid();
    auto run = [&](int first_round, int rounds) {
        for (int round = first_round; round < first_round + rounds; ++round) {
            const std::string prefix = "FD" + std::to_string(round) + "-";
            for (int copy = 0; copy < 10; copy += 5) {
                auto serial = [&](int way) { return prefix + std::to_string(copy + way); };
                fake.set_server_scenario(serial(0), {{"exit_after", 0}, {"exit_status", 1}});
                for (int way = 1; way <= 3; ++way) fake.set_server_scenario(serial(way), {{"fps", 60}, {"loop", true}});
                fake.set_server_scenario(serial(4), {{"fps", 60}, {"frames", 5}, {"end", "close"}});
            }
            auto result = page(R"(
                const session = async (index) => {
                  const serial = ')" + prefix + R"(' + index, way = index % 5;
                  const options = way === 1 ? { maxSize: 'none' } :
                      { maxSize: 0, bitRate: 8000000, maxFps: 0, stayAwake: false, control: true, audio: false };
                  const ended = [];
                  const unlisten = await ipc.listen('session-ended', (e) => { if (e.payload.serial === serial) ended.push(e); });
                  const channel = new ipc.Channel();
                  let count = 0;
                  channel.onmessage = () => { if (++count === 5 && way === 3) channel.close(); };
                  let started = true;
                  try { await ipc.invoke('start_session', { serial, options, onVideo: channel }); } catch (e) { started = false; }
                  if (!started) channel.close();
                  if (started && way === 2) await until(() => count >= 5, 'video');
                  if (started && way !== 2) await until(() => ended.length > 0, 'session-ended');
                  if (started) await ipc.invoke('stop_session', { serial });
                  unlisten();
                  return started === (way >= 2);
                };
                return (await Promise.all([0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map(session))).every((ok) => ok);)");
            ASSERT_EQ(result, true) << "round " << round;
        }
    };
    run(0, 1);  // the first sessions open what stays open anyway
    const std::size_t program_before = open_descriptors(program);
    const std::string program_list = descriptor_list(program);
    const std::size_t web_before = web_process_descriptors(program);
    run(1, 10);
    // The last sessions' threads let their channels go just after their stops.
    std::size_t program_after = 0, web_after = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        program_after = open_descriptors(program);
        web_after = web_process_descriptors(program);
        if (program_after <= program_before + 8 && web_after <= web_before + 8) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(program_after, program_before + 8) << "before:\n" << program_list << "after:\n" << descriptor_list(program);
    EXPECT_LE(web_after, web_before + 8) << "before: " << web_before;
}

INSTANTIATE_TEST_SUITE_P(Roads, ChannelContract, ::testing::Values(Road::Socket, Road::Stream), road_name);

TEST(ChannelRoads, TheStreamServesWhenTheExtensionFolderIsMissingAndSaysSoOnce)
{
    e2e::Desktop desktop;
    e2e::App app(desktop, {{"ADB", "/bin/false"}}, e2e::no_extensions_host_path());
    auto result = app.eval(R"(
        const ipc = window.__VELACAST_INTERNALS__;
        let total = 0;
        for (let round = 0; round < 2; ++round) {
          const channel = new ipc.Channel();
          let count = 0;
          channel.onmessage = () => ++count;
          const sent = await ipc.invoke('plugin:test|stream', { channel, count: 50, size: 1000, intervalUs: 0 });
          while (count < sent) await new Promise((r) => setTimeout(r, 5));
          channel.close();
          total += count;
        }
        return total;)",
                           30s);
    ASSERT_TRUE(result.ok) << result.value.dump();
    EXPECT_EQ(result.value, 100);
    const std::string said = "the web-process extension did not load; page channels use the slower stream";
    const std::string log = app.stderr_text();
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once";
}

TEST(ChannelRoads, TheProgramsPageTakesTheSocketAndSaysNothing)
{
    e2e::Desktop desktop;
    e2e::App app(desktop, {{"ADB", "/bin/false"}});
    auto result = app.eval(R"(
        const ipc = window.__VELACAST_INTERNALS__;
        const channel = new ipc.Channel();
        let count = 0;
        channel.onmessage = () => ++count;
        const sent = await ipc.invoke('plugin:test|stream', { channel, count: 10, size: 100, intervalUs: 0 });
        while (count < sent) await new Promise((r) => setTimeout(r, 5));
        channel.close();
        return [count, channel.direct];)",
                           30s);
    ASSERT_TRUE(result.ok) << result.value.dump();
    EXPECT_EQ(result.value[0], 10);
    EXPECT_EQ(result.value[1], true);
    EXPECT_EQ(app.stderr_text().find("did not load"), std::string::npos) << app.stderr_text();
}

}  // namespace
