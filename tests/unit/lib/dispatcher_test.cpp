// The dispatcher and the session registry, on a shell core without a window: calls carry responders
// that record their one answer.

#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/window_hook.hpp"
#include "session/session.hpp"
#include "session/start_cancel.hpp"
#include "shell/core.hpp"
#include "support/fake_session.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <future>
#include <mutex>

namespace {

// Stopping a session removes its adb forward; no real adb may run here.
const bool quiet_adb = setenv("ADB", "/bin/false", 1) == 0;

// A session without a phone; with `phone_control`, it has a control connection whose phone end is
// handed out.
std::shared_ptr<session::Session> make_session(const std::string& serial, Fd* phone_control = nullptr)
{
    auto fake = test_support::make_fake_session({.serial = serial, .control = phone_control != nullptr});
    if (phone_control) *phone_control = std::move(fake.phone_control);
    return fake.session;
}

struct Answer {
    bool ok;
    std::string payload;  // JSON text: the value, or the error as a JSON string
};

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
    {
        shell::Builder builder;
        builder.manage(state);
        core = std::make_shared<shell::Core>(std::move(builder), shell::Config{});
    }

    // Sends one call; the answer arrives on this thread or on a task worker.
    std::pair<bool, std::future<Answer>> call(const std::string& name, const char* args_json)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        shell::Responder responder([](std::move_only_function<void()> work) { work(); },
                                   [promise](bool ok, std::string payload) { promise->set_value({ok, std::move(payload)}); });
        shell::Call page_call{name, json::Value::parse(args_json), {}, false, std::move(responder)};
        bool taken = lib::invoke_handler(page_call, core->handle());
        return {taken, std::move(answer)};
    }

    Answer answer_of(const std::string& name, const char* args_json)
    {
        auto [taken, answer] = call(name, args_json);
        EXPECT_TRUE(taken);
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answer.get();
    }

    std::shared_ptr<session::Session> add_session(const std::string& serial, Fd* phone_control = nullptr)
    {
        auto session = make_session(serial, phone_control);
        state->insert(serial, session);
        return session;
    }

    std::shared_ptr<lib::AppState> state = std::make_shared<lib::AppState>();
    std::shared_ptr<shell::Core> core;
};

TEST_F(DispatcherTest, TakesExactlyTheThirteenCommandNames)
{
    const char* commands[] = {"list_devices", "enable_wireless", "connect_wireless", "disconnect_wireless",
                              "start_session", "stop_session", "send_control", "set_muted", "recording_dir",
                              "start_recording", "stop_recording", "screenshot_dir", "save_screenshot"};
    for (const char* name : commands) {
        SCOPED_TRACE(name);
        auto [taken, answer] = call(name, R"({"serial": 1})");
        EXPECT_TRUE(taken);
        answer.wait();
    }
    for (const char* name : {"Set_muted", "set_mute", "set_mutedd", "SET_MUTED", "", "plugin:app|version", " set_muted"}) {
        SCOPED_TRACE(name);
        auto [taken, answer] = call(name, "{}");
        EXPECT_FALSE(taken);
    }
}

TEST_F(DispatcherTest, SetMutedReadsSerialThenMuted)
{
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"serial missing, muted invalid: serial is named", R"({"muted": "x"})",
         R"("invalid args `serial` for command `set_muted`: missing field `serial`")"},
        {"muted as a number", R"({"serial": "A", "muted": 1})",
         R"("invalid args `muted` for command `set_muted`: invalid type: integer `1`, expected a boolean")"},
        {"muted as a string", R"({"serial": "A", "muted": "true"})",
         R"("invalid args `muted` for command `set_muted`: invalid type: string \"true\", expected a boolean")"},
        {"serial not connected", R"({"serial": "B", "muted": true})", R"("B is not connected")"},
        {"serial differs in case", R"({"serial": "a", "muted": true})", R"("a is not connected")"},
        {"empty serial", R"({"serial": "", "muted": true})", R"(" is not connected")"},
    };
    auto session = add_session("A");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto answer = answer_of("set_muted", row.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, row.error);
        EXPECT_FALSE(session->muted->load());
    }
}

TEST_F(DispatcherTest, SetMutedStoresTheFlagAndAnswersNull)
{
    auto session = add_session("A");
    for (bool muted : {true, true, false}) {
        auto answer = answer_of("set_muted", muted ? R"({"serial":"A","muted":true})" : R"({"serial":"A","muted":false})");
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.payload, "null");
        EXPECT_EQ(session->muted->load(), muted);
    }
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromAWorker)
{
    add_session("A");
    auto answer = answer_of("stop_session", R"({"serial": "A"})");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_FALSE(state->lookup_session("A"));
    EXPECT_EQ(answer_of("stop_session", R"({"serial": "A"})").payload, "null");
    EXPECT_EQ(answer_of("stop_session", "{}").payload,
              R"("invalid args `serial` for command `stop_session`: missing field `serial`")");
}

TEST_F(DispatcherTest, SendControlWritesThePhonesBytesInCallOrder)
{
    // The stand-in server of a session is spawned first: a child started after the phone's end exists
    // holds a copy of it until its exec has closed it, and the kernel wakes the parent before that, so
    // a close of the phone's end right after could leave it open for a moment.
    add_session("NOCONTROL");
    Fd phone;
    add_session("A", &phone);
    EXPECT_EQ(answer_of("send_control", R"({"serial":"A","msg":{"type":"backOrScreenOn","action":0}})").payload, "null");
    EXPECT_EQ(answer_of("send_control", R"({"serial":"A","msg":["rotateDevice"]})").payload, "null");
    EXPECT_EQ(answer_of("send_control", R"({"serial":"NOCONTROL","msg":{"type":"resetVideo"}})").payload, "null");
    EXPECT_EQ(answer_of("send_control", R"({"serial":"A","msg":{"type":"tap"}})").payload,
              R"("invalid args `msg` for command `send_control`: unknown variant `tap`, expected one of `key`, `text`, `touch`, )"
              R"(`scroll`, `backOrScreenOn`, `expandNotifications`, `expandSettings`, `collapsePanels`, `setClipboard`, )"
              R"(`setDisplayPower`, `rotateDevice`, `resetVideo`")");
    EXPECT_EQ(answer_of("send_control", R"({"serial":"B","msg":{"type":"resetVideo"}})").payload, R"("B is not connected")");
    std::uint8_t bytes[8] = {};
    ASSERT_EQ(recv(phone.get(), bytes, sizeof bytes, MSG_DONTWAIT), 3);
    EXPECT_EQ(bytes[0], 4);   // back or screen on
    EXPECT_EQ(bytes[1], 0);   // its action
    EXPECT_EQ(bytes[2], 11);  // rotate device

    phone.reset();
    testing::internal::CaptureStderr();
    auto lost = answer_of("send_control", R"({"serial":"A","msg":{"type":"resetVideo"}})");
    EXPECT_FALSE(lost.ok);
    EXPECT_TRUE(lost.payload.starts_with(R"("Lost connection to the phone: )")) << lost.payload;
    // The page gets the text; the log gets what failed underneath.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "send_control failed: send on the control connection\n");
}

TEST(AppState, LookupInsertRemoveAndDrain)
{
    lib::AppState state;
    EXPECT_EQ(state.lookup_session("X").error().text, "X is not connected");
    auto first = make_session("X");
    auto second = make_session("X");
    state.insert("X", first);
    state.insert("X", second);
    EXPECT_EQ(*state.lookup_session("X"), second);
    EXPECT_EQ(first.use_count(), 1);  // the replaced entry's reference is released
    state.insert("Y", first);

    std::mutex stopped_mutex;
    std::vector<session::Session*> stopped;
    state.drain([&](session::Session& session) {
        std::lock_guard lock(stopped_mutex);
        stopped.push_back(&session);
    });
    EXPECT_EQ(stopped.size(), 2u);
    EXPECT_EQ(state.size(), 0u);
    EXPECT_EQ(state.remove("X"), nullptr);
}

// A stop that hangs (adb does not answer) holds up no other session's stop, and the registry's lock is
// free meanwhile; the window's destruction waits for the hung stop until it ends.
TEST(AppState, DrainStopsEachSessionOnItsOwnThread)
{
    lib::AppState state;
    state.insert("HUNG", make_session("HUNG"));
    state.insert("FREE", make_session("FREE"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> free_stopped;
    auto drained = std::async(std::launch::async, [&] {
        state.drain([&](session::Session& session) {
            if (session.serial == "HUNG") released.wait();
            else free_stopped.set_value();
        });
    });
    EXPECT_EQ(free_stopped.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the other session waits for the hung stop";
    auto looked_up = std::async(std::launch::async, [&] { return state.lookup_session("FREE"); });
    EXPECT_EQ(looked_up.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the registry's lock is free meanwhile";
    EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "drain waits for the hung stop";
    release.set_value();
    EXPECT_EQ(drained.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(looked_up.get().error().text, "FREE is not connected");
}

// Only a destroyed window closes the registry for good: after the loss of the page's process, the new
// page's starts run as usual, while a start that the lost page asked for is cancelled.
TEST(WindowHook, StopsEverySessionOnlyWhenTheWindowOrItsPageProcessIsGone)
{
    struct Row {
        const char* name;
        shell::WindowEvent event;
        bool stops;
        bool takes_new_starts;
    } rows[] = {
        {"close requested", shell::WindowEvent::CloseRequested, false, true},
        {"resized", shell::WindowEvent::Resized, false, true},
        {"scale factor changed", shell::WindowEvent::ScaleFactorChanged, false, true},
        {"destroyed", shell::WindowEvent::Destroyed, true, false},
        {"web process terminated", shell::WindowEvent::WebProcessTerminated, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto state = std::make_shared<lib::AppState>();
        shell::Builder builder;
        builder.manage(state);
        auto core = std::make_shared<shell::Core>(std::move(builder), shell::Config{});
        state->insert("A", make_session("A"));
        state->insert("B", make_session("B"));
        const auto page = state->page_generation();
        lib::on_window_destroyed("main", row.event, core->handle());
        EXPECT_EQ(state->size(), row.stops ? 0u : 2u);
        lib::AppState::Start asked_before(*state, "D", page);
        EXPECT_EQ(asked_before.cancel()->cancelled(), row.stops);
        lib::AppState::Start asked_now(*state, "E", state->page_generation());
        EXPECT_EQ(asked_now.cancel()->cancelled(), !row.takes_new_starts);
    }
}

TEST(AppHandleDeathTest, StateOfATypeNeverStoredFailsLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto core = std::make_shared<shell::Core>(shell::Builder{}, shell::Config{});
    EXPECT_DEATH((void)core->handle().state<lib::AppState>(), "no state of type .* was stored at set-up");
}

}  // namespace
