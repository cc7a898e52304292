// Session start, streaming and stop against the fake phone: the real adb code path with the fake adb, the
// fake mirroring server as a real child process, real loopback connections.

#include "lib/app_state.hpp"
#include "lib/session_commands.hpp"
#include "session/session.hpp"
#include "fake_adb.hpp"
#include "support/app_doubles.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using Answer = Result<nlohmann::ordered_json>;
using Bytes = std::vector<std::uint8_t>;

// The server's path on the phone. The stat rule, the push target and the CLASSPATH argument all
// use this path.
constexpr const char* phone_path = "/data/local/tmp/velacast-server-5.0.1.jar";
// Size of the local server copy. A stat answer of this number means the sizes match and no push
// happens.
constexpr std::size_t server_file_size = 1234;

// A fake adb rule for the size query of the phone's copy; a serial of "*" matches any phone.
json stat_rule(const std::string& serial, const std::string& stdout_text)
{
    return {{"match", {"-s", serial, "shell", "stat", "-c", "%s", phone_path}}, {"stdout", stdout_text}};
}

// Lets any push of the server to phone_path succeed.
json push_rule() { return {{"match", {"-s", "*", "push", "*", phone_path}}, {"stdout", "1 file pushed\n"}}; }

// Options as the page sends them with a bit rate of 8 Mb/s; everything else as SessionOptions has it.
session::SessionOptions default_options() { return {.bit_rate = 8'000'000}; }

// Fixture with a fake adb in its own directory. By default, the phone's copy has the same size as
// the local one. The helpers read what the fake adb and the fake servers leave in the state
// directory: adb calls, forwards, server pids and control bytes.
class FakePhone : public ::testing::Test {
protected:
    explicit FakePhone(json rules = json::array({stat_rule("*", "1234\n"), push_rule()}))
        : m_adb(json{{"rules", rules}})
    {
        fs::create_directories(state_dir());
        // Exactly server_file_size bytes, so the default stat answer reports the same size.
        std::ofstream(m_adb.dir() / "scrcpy-server") << std::string(server_file_size, 'j');
    }

    ~FakePhone() override
    {
        // Stops every serial that was ever started, including failed starts and repeated serials;
        // a stop of a serial without a session does nothing, as one test checks.
        for (const auto& serial : m_started) lib::stop_session_in(m_state, serial);
    }

    fs::path state_dir() const { return m_adb.dir() / "state"; }

    void server_scenario(const std::string& serial, const json& scenario)
    {
        // Tests write the scenario before the start it is meant for; the file name ties it to one
        // serial.
        std::ofstream(state_dir() / ("scenario-" + serial + ".json")) << scenario.dump();
    }

    // The serial is recorded before the start, so teardown stops it even if the start fails
    // midway.
    Answer start(const std::string& serial, session::SessionOptions options = default_options(),
                             std::shared_ptr<RecordingChannel> channel = nullptr)
    {
        m_started.push_back(serial);
        session::StartRequest request{serial, options, channel ? channel : std::make_shared<RecordingChannel>(), m_app,
                                      m_adb.dir() / "scrcpy-server"};
        // Passing the current page generation makes this a start from the live page; the PageLoss
        // test passes an older generation.
        return lib::start_session_in(m_state, std::move(request), m_state.page_generation());
    }

    // A start on a thread of its own, as the page's commands run.
    std::future<Answer> start_async(const std::string& serial)
    {
        m_started.push_back(serial);
        session::StartRequest request{serial, default_options(), std::make_shared<RecordingChannel>(), m_app,
                                      m_adb.dir() / "scrcpy-server"};
        // std::launch::async forces a thread of its own. The lambda captures this, so every test
        // gets the future before the fixture is destroyed.
        return std::async(std::launch::async, [this, request = std::move(request)]() mutable {
            return lib::start_session_in(m_state, std::move(request), m_state.page_generation());
        });
    }

    void stop(const std::string& serial) { lib::stop_session_in(m_state, serial); }

    // Waits until `count` fake servers have started.
    void wait_servers(std::size_t count) const
    {
        // Polls for up to 3000 × 10 ms = 30 s; the caller checks the count itself.
        for (int i = 0; i < 3000 && server_pids().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The adb runs of a kind: calls whose arguments after the serial start with `verb`.
    std::vector<std::vector<std::string>> calls(const std::string& verb) const
    {
        std::vector<std::vector<std::string>> found;
        // A call reads {"-s", serial, verb, ...}, so index 2 holds the verb, for example "push" in
        // {"-s", "P", "push", file, path}.
        for (auto& call : m_adb.calls())
            if (call.size() > 2 && call[2] == verb) found.push_back(call);
        return found;
    }

    std::size_t forwards_left() const
    {
        // One entry per forward still in place.
        fs::path folder = state_dir() / "forwards";
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // The pids of the fake servers started so far.
    std::vector<pid_t> server_pids() const
    {
        std::vector<pid_t> pids;
        std::ifstream log(state_dir() / "server_commands.jsonl");
        // Each line is a JSON object with the pid of one server start.
        for (std::string line; std::getline(log, line);) pids.push_back(json::parse(line)["pid"].get<pid_t>());
        return pids;
    }

    // Signal 0 checks that the pid exists without sending anything.
    static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

    // Nothing of a failed start is left: no forward, no running server.
    void expect_cleaned_up()
    {
        EXPECT_EQ(forwards_left(), 0u);
        for (pid_t pid : server_pids()) EXPECT_FALSE(alive(pid)) << "server " << pid << " still runs";
    }

    // Declared first, so its directory exists before the constructor body runs and is destroyed
    // after m_state.
    test::FakeAdb m_adb;
    std::shared_ptr<RecordingAppLink> m_app = std::make_shared<RecordingAppLink>();
    lib::AppState m_state;
    // May hold a serial more than once.
    std::vector<std::string> m_started;
};

TEST_F(FakePhone, StartsWithTheExactServerCommandLineAndStreamsTheVideo)
{
    auto channel = std::make_shared<RecordingChannel>();
    auto answer = start("FAKE0001", default_options(), channel);
    ASSERT_TRUE(answer) << answer.error().text;
    // The answer's keys come out in this exact order.
    EXPECT_EQ(answer->dump(), R"({"deviceName":"Fake Phone","codec":"h264","audio":true})");

    auto forwards = calls("forward");
    ASSERT_EQ(forwards.size(), 1u);
    // The remote end of the forward is a fixed prefix followed by the session's scid, which the
    // server line must repeat.
    std::string scid = forwards[0][4].substr(std::string("localabstract:scrcpy_").size());
    EXPECT_EQ(scid.size(), 8u);
    std::vector<std::string> server = {"-s", "FAKE0001", "shell", std::string("CLASSPATH=") + phone_path,
                                       "app_process", "/", "com.genymobile.scrcpy.Server", "5.0.1",
                                       "scid=" + scid, "log_level=info", "tunnel_forward=true", "audio_codec=raw"};
    // The last shell call launched the server. With default options, only audio_codec=raw follows
    // the fixed arguments.
    EXPECT_EQ(calls("shell").back(), server);
    EXPECT_TRUE(calls("push").empty()) << "the phone's copy has the same size";

    // The first byte of each message is its kind: 0, 1 and 2 come first, as the
    // configuration-change test also reads them.
    auto messages = channel->wait_messages(3);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], (Bytes{0, 0, 0, 0, 0x01, 0x40, 0, 0, 0, 0xF0})) << "320 x 240";
    EXPECT_EQ(Bytes(messages[1].begin(), messages[1].begin() + 15), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x67}))
        << "configuration: the SPS first";
    EXPECT_EQ(Bytes(messages[2].begin(), messages[2].begin() + 10), (Bytes{2, 1, 0, 0, 0, 0, 0, 0, 0, 0}))
        << "the first frame is a key frame at time 0";

    ASSERT_TRUE(m_state.lookup_session("FAKE0001"));
    // The only server started in this test.
    pid_t pid = server_pids().at(0);
    EXPECT_TRUE(alive(pid));
    stop("FAKE0001");
    // Stopping closes the stream, and the end is still reported to the app link with its reason.
    EXPECT_EQ(m_app->wait_session_ended("FAKE0001"), "Video stream ended: failed to fill whole buffer");
    EXPECT_FALSE(m_state.lookup_session("FAKE0001"));
    // The removal names the local end of the forward, index 3 of the forward call.
    EXPECT_EQ(calls("forward").back(), (std::vector<std::string>{"-s", "FAKE0001", "forward", "--remove", forwards[0][3]}));
    expect_cleaned_up();
}

TEST_F(FakePhone, OpensOnlyTheConnectionsTheOptionsAskFor)
{
    struct Case {
        const char* name;
        session::SessionOptions options;
        std::string answer;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {"neither audio nor control", {0, 8'000'000, 0, false, false, true, false, false, true},
         R"({"deviceName":"Fake Phone","codec":"h264","audio":false})", {"control=false", "audio=false"}},
        {"every option", {1920, 4'000'000, 60, true, true, true, true, true, true},
         R"({"deviceName":"Fake Phone","codec":"h264","audio":true})",
         {"audio_codec=raw", "audio_dup=true", "max_size=1920", "video_bit_rate=4000000", "max_fps=60",
          "stay_awake=true", "show_touches=true", "power_off_on_close=true"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The case name doubles as the serial.
        auto answer = start(row.name, row.options);
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(answer->dump(), row.answer);
        auto server = calls("shell").back();
        // Skips the 11 fixed arguments. In the first row, show_touches and audio_dup are set but
        // are dropped because control and audio are off.
        EXPECT_EQ(std::vector<std::string>(server.begin() + 11, server.end()), row.tail);
        stop(row.name);
    }
    expect_cleaned_up();
}

TEST_F(FakePhone, StreamsReachTheirEndWithAReason)
{
    struct Case {
        const char* name;
        json scenario;
        std::string reason;
    };
    // The third row's size is far above the 64 MiB limit.
    const Case cases[] = {
        {"the phone ends the stream", {{"frames", 3}, {"end", "close"}}, "Video stream ended: failed to fill whole buffer"},
        {"the phone closes inside a payload, with error lines",
         {{"close_mid_payload", 2}, {"stdout_lines", {"java.io.IOException: Broken pipe", "ERROR: x"}}},
         "Video stream ended: failed to fill whole buffer\njava.io.IOException: Broken pipe\nERROR: x"},
        {"a payload size above the limit", {{"huge_payload_after", 1}},
         "Video stream ended: the phone announced a packet of 4294967280 bytes, more than the limit of 67108864 bytes"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The case name is also the serial, so each row has its own scenario.
        server_scenario(row.name, row.scenario);
        ASSERT_TRUE(start(row.name));
        EXPECT_EQ(m_app->wait_session_ended(row.name), row.reason);
        EXPECT_TRUE(m_state.lookup_session(row.name)) << "an ended stream leaves the session registered";
        stop(row.name);
    }
    expect_cleaned_up();
}

TEST_F(FakePhone, StopIsHarmlessTwiceAndAfterTheServerExitedOnItsOwn)
{
    // This server exits by itself after two frames.
    server_scenario("X", {{"frames", 2}, {"end", "exit"}});
    ASSERT_TRUE(start("X"));
    EXPECT_EQ(m_app->wait_session_ended("X"), "Video stream ended: failed to fill whole buffer");
    auto session = m_state.lookup_session("X");
    ASSERT_TRUE(session);
    session::session_stop(**session);  // a stop that is not a removal, as a restart does
    EXPECT_EQ(forwards_left(), 0u) << "the forward is removed although the server had ended";
    // Counts the adb runs so far, to measure what each later stop adds.
    std::size_t runs = m_adb.calls().size();
    stop("X");
    EXPECT_EQ(m_adb.calls().size(), runs + 1) << "the second stop only runs the forward removal again";
    stop("X");
    EXPECT_EQ(m_adb.calls().size(), runs + 1) << "a serial without a session is left alone";
    expect_cleaned_up();
}

TEST_F(FakePhone, ForwardsAConfigurationChangeToThePage)
{
    server_scenario("S", {{"config_change_after", 2}, {"frames", 4}});
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(start("S", default_options(), channel));
    // Two frames before the change and two after: each round sends a header, a configuration and
    // then frames.
    auto messages = channel->wait_messages(8);
    ASSERT_EQ(messages.size(), 8u);
    std::vector<int> kinds;
    for (auto& message : messages) kinds.push_back(message[0]);
    EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2, 2, 0, 1, 2, 2}));
    EXPECT_EQ(messages[4], (Bytes{0, 0, 0, 0, 0x02, 0x80, 0, 0, 0x01, 0x68})) << "640 x 360";
    // The new resolution brings a different configuration message.
    EXPECT_NE(messages[5], messages[1]);
}

TEST_F(FakePhone, RunsTwoPhonesAtOnceAndRestartsOne)
{
    // B's server streams until it is stopped, so it must outlive A's restart.
    server_scenario("B", {{"loop", true}});
    auto first = std::make_shared<RecordingChannel>();
    auto second = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(start("A", default_options(), first));
    ASSERT_TRUE(start("B", default_options(), second));
    first->wait_messages(3);
    second->wait_messages(3);
    // A's start returned before B's began, so the first recorded pid is A's server.
    pid_t old_a = server_pids().at(0);

    auto again = std::make_shared<RecordingChannel>();
    // A second start of A replaces the registered session and stops the older one.
    ASSERT_TRUE(start("A", default_options(), again));
    EXPECT_EQ(m_app->wait_session_ended("A"), "Video stream ended: failed to fill whole buffer")
        << "the older session was stopped";
    EXPECT_FALSE(alive(old_a));
    // B's forward and the new forward of A.
    EXPECT_EQ(forwards_left(), 2u) << "the older forward of A is gone";
    EXPECT_GE(again->wait_messages(3).size(), 3u);

    std::size_t b_before = second->messages().size();
    // Waits for three messages beyond those already received, to show that B keeps streaming.
    EXPECT_GT(second->wait_messages(b_before + 3).size(), b_before) << "B streams on";
    // A zero timeout only checks whether B has ended, without waiting.
    EXPECT_FALSE(m_app->wait_session_ended("B", std::chrono::milliseconds(0)));
    stop("A");
    stop("B");
    expect_cleaned_up();
}

TEST_F(FakePhone, AFailedRestartLeavesTheOlderSessionRegisteredAndStopped)
{
    ASSERT_TRUE(start("R"));
    // Written after the first start, so it affects only the server of the second start.
    server_scenario("R", {{"exit_after", 0.2}, {"exit_status", 5}});
    auto failed = start("R");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "The mirroring server stopped on the phone (exit status: 5).");
    EXPECT_EQ(m_app->wait_session_ended("R"), "Video stream ended: failed to fill whole buffer");
    EXPECT_TRUE(m_state.lookup_session("R"));
    stop("R");
    expect_cleaned_up();
}

TEST_F(FakePhone, TwoStartsOfOnePhoneAtOnceLeaveOneSessionAndNothingOfTheOther)
{
    // The half-second listen delay keeps both starts waiting at the same time.
    server_scenario("T", {{"listen_delay", 0.5}, {"loop", true}});
    auto first = start_async("T");
    auto second = start_async("T");
    auto first_answer = first.get();
    auto second_answer = second.get();
    ASSERT_TRUE(first_answer) << first_answer.error().text;
    ASSERT_TRUE(second_answer) << second_answer.error().text;
    EXPECT_EQ(m_app->wait_session_ended("T"), "Video stream ended: failed to fill whole buffer")
        << "the session that registered first was stopped when the other replaced it";
    auto pids = server_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(forwards_left(), 1u) << "only the registered session's forward is left";
    // Exactly one of the two servers runs: the one of the session still registered.
    EXPECT_EQ(std::count_if(pids.begin(), pids.end(), alive), 1);
    stop("T");
    expect_cleaned_up();
}

TEST_F(FakePhone, AStopDuringTheStartEndsTheStart)
{
    struct Case {
        const char* name;
        json scenario;
    };
    const Case cases[] = {
        {"the server has not listened yet", {{"listen_delay", 3}}},
        {"the phone has not sent its header", {{"silent_after_dummy", true}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        server_scenario(row.name, row.scenario);
        // Servers from earlier rows are counted, so the wait looks for this row's server only.
        std::size_t servers = server_pids().size();
        auto answer = start_async(row.name);
        // Waits until this start has launched its server and is waiting for the phone.
        wait_servers(servers + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the wait for the phone
        stop(row.name);
        auto stopped = std::chrono::steady_clock::now();
        auto ended = answer.get();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().text, "Mirroring was stopped before it started.");
        // The stop must end the start well before its 10 s wait for the phone runs out.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8)) << "not after the 10 s wait";
        EXPECT_FALSE(m_state.lookup_session(row.name));
        expect_cleaned_up();
    }
}

TEST_F(FakePhone, FailedStartsAnswerTheirTextAndLeaveNothingBehind)
{
    struct Case {
        const char* name;
        json scenario;
        session::SessionOptions options;
        std::string error;
    };
    // Default options open both audio and control, and the audio refusal is the one reported, so
    // audio is opened first. The last row turns audio off to reach the control connection. For the
    // exiting server, its stderr ERROR line follows the exit text.
    const Case cases[] = {
        {"the server exits", {{"exit_after", 0.3}, {"exit_status", 3}, {"stderr_lines", {"ERROR: no display"}}},
         default_options(), "The mirroring server stopped on the phone (exit status: 3).\nERROR: no display"},
        {"codec id 0", {{"video_codec", 0}}, default_options(),
         "The phone could not start its video encoder.\n[fake-server] ERROR: Could not open video encoder"},
        {"codec id 1", {{"video_codec", 1}}, default_options(),
         "The phone could not start its video encoder.\n[fake-server] ERROR: Could not open video encoder"},
        {"closed inside the header", {{"close_in_header", 30}}, default_options(),
         "The phone did not start streaming: failed to fill whole buffer"},
        {"the audio connection is refused", {{"only_video", true}}, default_options(),
         "Could not open the audio channel: Connection refused (os error 111)"},
        {"the control connection is refused", {{"only_video", true}},
         {0, 8'000'000, 0, false, true, false, false, false, false},
         "Could not open the control channel: Connection refused (os error 111)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        server_scenario(row.name, row.scenario);
        // Each row uses its own serial, so earlier failures cannot affect it.
        auto answer = start(row.name, row.options);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, row.error);
        EXPECT_FALSE(m_state.lookup_session(row.name));
        // Each row must leave nothing behind before the next row begins.
        expect_cleaned_up();
    }
}

TEST_F(FakePhone, WaitsForAServerThatListensLateOrDropsConnections)
{
    struct Case {
        const char* name;
        json scenario;
    };
    const Case cases[] = {
        {"listens after half a second", {{"listen_delay", 0.5}}},
        {"accepts and closes the first three connections", {{"close_connections", 3}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        server_scenario(row.name, row.scenario);
        auto answer = start(row.name);
        ASSERT_TRUE(answer) << answer.error().text;
        stop(row.name);
    }
    expect_cleaned_up();
}

TEST_F(FakePhone, GivesUpOnAServerThatNeverSendsItsByte)
{
    // Only the stderr line matches, so "WARN: slow" is not in the answer.
    server_scenario("Q", {{"no_dummy_byte", true}, {"stdout_lines", {"WARN: slow"}}, {"stderr_lines", {"ERROR: stuck"}}});
    auto started = std::chrono::steady_clock::now();
    auto answer = start("Q");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "Timed out waiting for the phone to start mirroring.\nERROR: stuck");
    // The start gives up only after its full 10 s wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    expect_cleaned_up();
}

TEST_F(FakePhone, GivesUpOnAPhoneThatSendsNoHeader)
{
    server_scenario("H", {{"silent_after_dummy", true}});
    auto answer = start("H");
    ASSERT_FALSE(answer);
    // Unlike the wait for the byte, this wait fails with the read's own error text.
    EXPECT_EQ(answer.error().text, "The phone did not start streaming: Resource temporarily unavailable (os error 11)");
    expect_cleaned_up();
}

TEST_F(FakePhone, CarriesControlBytesToThePhone)
{
    ASSERT_TRUE(start("C"));
    auto session = m_state.lookup_session("C");
    ASSERT_TRUE(session);
    ASSERT_TRUE((*session)->control_socket);
    const std::uint8_t bytes[] = {17, 0, 1};
    // Three bytes through the control connection, to be found in the file the fake server writes
    // for C.
    ASSERT_TRUE((*session)->control_socket->write_message(bytes));
    std::string received;
    // Polls for up to 100 × 20 ms = 2 s until all three bytes have arrived.
    for (int i = 0; i < 100 && received.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream file(state_dir() / "control-C.bin", std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(file), {});
    }
    // The length is given because the embedded NUL would otherwise end the literal after one byte.
    EXPECT_EQ(received, std::string("\x11\x00\x01", 3));
}

struct CopyCase {
    const char* name;
    std::string stat_output;
    bool pushed;
};

// gtest prints a failing parameter through this function, which shows only the case name.
void PrintTo(const CopyCase& row, std::ostream* out) { *out << row.name; }

class ServerCopy : public FakePhone, public ::testing::WithParamInterface<CopyCase> {
protected:
    // GetParam is available in the constructor, so each case builds its adb rules from its own
    // stat output.
    ServerCopy() : FakePhone(json::array({stat_rule("*", GetParam().stat_output), push_rule()})) {}
};

TEST_P(ServerCopy, CopiesTheServerOnlyWhenTheSizesDiffer)
{
    auto answer = start("P");
    ASSERT_TRUE(answer) << answer.error().text;
    auto pushes = calls("push");
    EXPECT_EQ(pushes.size(), GetParam().pushed ? 1u : 0u);
    if (!pushes.empty()) {
        EXPECT_EQ(pushes[0], (std::vector<std::string>{"-s", "P", "push", (m_adb.dir() / "scrcpy-server").string(), phone_path}));
    }
}

// Leading spaces and a plus sign still read as the same size; a negative number, another size or
// an error text lead to a push. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    StatOutputs, ServerCopy,
    ::testing::Values(CopyCase{"same_size_with_line_feed", "1234\n", false}, CopyCase{"leading_plus", " +1234 ", false},
                      CopyCase{"other_size", "1233\n", true}, CopyCase{"missing_file", "stat: No such file\n", true},
                      CopyCase{"negative", "-1234", true}),
    [](const auto& info) { return std::string(info.param.name); });

// adb copies the server to the phone HUNG, and removes a forward of the phone UNFWD, only once the test
// lets it (a hung `adb push`, a hung `adb forward --remove`).
class PageLoss : public FakePhone {
protected:
    // Both held rules name the same hold file, so removing it releases the push of HUNG and the
    // forward removal of UNFWD at once. HUNG's copy reads as size 1, so its start must push.
    PageLoss()
        : FakePhone(json::array({stat_rule("HUNG", "1\n"),
                                 {{"match", {"-s", "HUNG", "push", "..."}}, {"hold_file", hold_path().string()}, {"stdout", "1 file pushed\n"}},
                                 {{"match", {"-s", "UNFWD", "forward", "--remove", "..."}}, {"hold_file", hold_path().string()}, {"builtin", true}},
                                 stat_rule("*", "1234\n"), push_rule()}))
    {
        // The holds last as long as this file exists.
        std::ofstream(hold_path()) << '\n';
    }
    ~PageLoss() override { fs::remove(hold_path()); }

    // The process id keeps parallel test processes from sharing one hold file.
    static fs::path hold_path() { return fs::temp_directory_path() / ("velacast-unit-hold-" + std::to_string(::getpid())); }

    // The loss of the page, as the window reports it; answers whether it returned within two seconds.
    // adb is let go afterwards in any case, so that a loss that waits for it ends.
    bool lose_page()
    {
        // Runs on its own thread, so a loss that hangs can be detected rather than blocking the
        // test.
        auto lost = std::async(std::launch::async, [this] { m_state.page_lost([](session::Session& s) { session::session_stop(s); }); });
        const bool returned = lost.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // Releases adb so a loss that waits for it can finish; get() then returns instead of
        // hanging the test.
        if (!returned) fs::remove(hold_path());
        lost.get();
        return returned;
    }

    // Whether every forward is gone and every server has ended within `limit`.
    bool wait_cleaned_up(std::chrono::milliseconds limit) const
    {
        const auto pids = server_pids();
        // pids is taken once, so servers started during the wait are not checked.
        auto clean = [&] { return forwards_left() == 0 && std::none_of(pids.begin(), pids.end(), alive); };
        for (auto until = std::chrono::steady_clock::now() + limit; !clean() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return clean();
    }

    template <class T>
    static bool answers_within(std::future<T>& future, std::chrono::milliseconds limit)
    {
        return future.wait_for(limit) == std::future_status::ready;
    }
};

// The page that asked for the sessions is lost (its process ended): its session is stopped, its starts
// end at once or as soon as adb lets them, wherever they are, without the loss waiting for them, and
// nothing of them is left; the next page mirrors the same phones.
TEST_F(PageLoss, EndsTheLostPagesStartsWithoutWaitingAndTakesTheNextPagesStarts)
{
    // SLOW's server listens only after 3 s, so its start is still waiting when the page is lost.
    server_scenario("SLOW", {{"listen_delay", 3}});
    auto live = start("LIVE");
    ASSERT_TRUE(live) << live.error().text;
    auto hung = start_async("HUNG");
    auto slow = start_async("SLOW");
    // LIVE's and SLOW's servers. HUNG never launches one, because its push is held.
    wait_servers(2);
    // LIVE and SLOW need no push, so the only push is HUNG's.
    for (int i = 0; i < 3000 && calls("push").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(calls("push").size(), 1u) << "the start of HUNG waits in adb";
    // The generation of the page about to be lost, kept for the late start below.
    const auto lost_page = m_state.page_generation();

    const bool returned = lose_page();
    // Releases adb in case lose_page returned in time and left the file in place.
    fs::remove(hold_path());  // adb answers now
    EXPECT_TRUE(returned) << "the loss waited for a start stuck in adb";
    EXPECT_FALSE(m_state.lookup_session("LIVE"));
    for (auto* start : {&hung, &slow}) {
        auto answer = start->get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, "Mirroring was stopped before it started.");
    }

    // A start that the lost page asked for, reaching the registry only now, does nothing at all.
    session::StartRequest late{"LATE", default_options(), std::make_shared<RecordingChannel>(), m_app, m_adb.dir() / "scrcpy-server"};
    auto late_answer = lib::start_session_in(m_state, std::move(late), lost_page);
    ASSERT_FALSE(late_answer);
    EXPECT_EQ(late_answer.error().text, "Mirroring was stopped before it started.");
    auto adb_calls = m_adb.calls();
    // No adb call names LATE as its serial.
    EXPECT_TRUE(std::none_of(adb_calls.begin(), adb_calls.end(), [](const auto& call) { return call.size() > 1 && call[1] == "LATE"; }));
    // Neither HUNG nor the late start launched a server.
    EXPECT_EQ(server_pids().size(), 2u);
    // LIVE's session is stopped on a thread of its own, which ends its server and removes its forward
    // soon after the loss, but not necessarily before this point.
    EXPECT_TRUE(wait_cleaned_up(std::chrono::seconds(20))) << "the lost page's session was stopped";
    expect_cleaned_up();

    // The next page starts the same phones; HUNG's push is no longer held.
    for (const char* serial : {"HUNG", "LIVE"}) {
        SCOPED_TRACE(serial);
        auto again = start(serial);
        ASSERT_TRUE(again) << again.error().text;
        EXPECT_TRUE(m_state.lookup_session(serial));
    }
}

// The lost page showed a session whose forward adb removes only once the test lets it. The loss takes
// the session out at once and stops it on a thread of its own. A new start of that phone waits for that
// stop, on its own thread, and a stop of the phone (the user's Disconnect) ends that wait at once; the
// start that follows the stop runs and leaves one server and one forward. The window's destruction waits
// for such a stop.
TEST_F(PageLoss, StopsTheLostPagesSessionsOffItsThreadAndTheirPhoneStartsOnceTheyAreStopped)
{
    for (const char* then : {"start again", "Disconnect while the start waits, then close the window"}) {
        SCOPED_TRACE(then);
        // The previous round removed the hold file, so each round holds adb again.
        std::ofstream(hold_path()) << '\n';
        std::size_t servers = server_pids().size();
        auto live = start("UNFWD");
        ASSERT_TRUE(live) << live.error().text;
        // The server of this round's first UNFWD start.
        const pid_t old_server = server_pids().back();

        // The loss must return while the forward removal of UNFWD is still held.
        EXPECT_TRUE(lose_page()) << "the loss waited for adb";
        EXPECT_FALSE(m_state.lookup_session("UNFWD"));
        for (int i = 0; i < 500 && alive(old_server); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(alive(old_server)) << "the old server ends before its forward goes";
        auto again = start_async("UNFWD");
        // The new start of the same phone waits for the stop still running, for at least 1.5 s
        // here.
        EXPECT_FALSE(answers_within(again, std::chrono::milliseconds(1500))) << "the start waits for the stop";
        // Only the first start of this round has launched a server.
        EXPECT_EQ(server_pids().size(), servers + 1) << "and has started nothing";

        if (std::string_view(then) == "start again") {
            fs::remove(hold_path());
            ASSERT_TRUE(answers_within(again, std::chrono::seconds(20)));
            auto answer = again.get();
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_TRUE(m_state.lookup_session("UNFWD"));
            // The new start launched a second server this round.
            EXPECT_EQ(server_pids().size(), servers + 2);
            EXPECT_EQ(forwards_left(), 1u) << "the new session's forward only";
            stop("UNFWD");
            expect_cleaned_up();
            continue;
        }
        stop("UNFWD");
        // The user's stop ends the waiting start within 2 s, even though the forward removal is
        // still held.
        ASSERT_TRUE(answers_within(again, std::chrono::seconds(2))) << "a stop ends the wait";
        auto answer = again.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, "Mirroring was stopped before it started.");
        // The stopped start launched no server.
        EXPECT_EQ(server_pids().size(), servers + 1);

        // The window's destruction drains the registry. It must wait for the stop still blocked in
        // adb.
        auto closed = std::async(std::launch::async, [this] { m_state.drain([](session::Session& s) { session::session_stop(s); }); });
        EXPECT_FALSE(answers_within(closed, std::chrono::milliseconds(1500))) << "the window's destruction waits for the stop";
        fs::remove(hold_path());
        EXPECT_TRUE(answers_within(closed, std::chrono::seconds(10)));
        expect_cleaned_up();
    }
}

class FailingAdb : public FakePhone {
protected:
    // The phone's copy reads as size 1, so every start with the 1,234-byte local copy pushes, and
    // every push fails. Forwards fail only for F.
    FailingAdb()
        : FakePhone(json::array({stat_rule("*", "1\n"),
                                 {{"match", {"-s", "*", "push", "..."}}, {"stderr", "adb: error: no space left\n"}, {"exit", 1}},
                                 {{"match", {"-s", "F", "forward", "..."}}, {"stderr", "error: cannot bind listener\n"}, {"exit", 1}}}))
    {
    }
};

TEST_F(FailingAdb, StopsBeforeTheServerWhenPreparationFails)
{
    auto pushed = start("E");
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text, "Could not copy the mirroring server to the phone. adb push " +
                                       (m_adb.dir() / "scrcpy-server").string() + " " + phone_path +
                                       " failed: adb: error: no space left");

    // Without the local file, the start fails before any adb push.
    fs::remove(m_adb.dir() / "scrcpy-server");
    auto missing = start("E");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Mirroring server missing: No such file or directory (os error 2)");
    // Neither failure got as far as launching a server.
    EXPECT_TRUE(server_pids().empty());
}

TEST_F(FailingAdb, AnswersTheForwardsOwnError)
{
    // A one-byte local copy matches the stat answer of 1, so the start skips the push and reaches
    // the forward.
    std::ofstream(m_adb.dir() / "scrcpy-server") << "x";  // the phone's copy has size 1: no push
    auto answer = start("F");
    ASSERT_FALSE(answer);
    // The local port varies, so only the start and the end of the text are checked.
    EXPECT_TRUE(answer.error().text.starts_with("adb forward tcp:")) << answer.error().text;
    EXPECT_TRUE(answer.error().text.ends_with(" failed: error: cannot bind listener")) << answer.error().text;
    EXPECT_TRUE(server_pids().empty());
}

}  // namespace
