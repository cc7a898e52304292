// The home view in the real program, driven as a user would: the device list polled through the fake
// adb while its scenario changes, the device cards, the banner, the Wireless Connection form, the pages
// that leave the phone link alone, and settings kept across a restart.

#include "page_helpers.hpp"
#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Helpers put in front of every script, after the shared ones: what the user sees, read back from
// the document.
constexpr const char* page_helpers = R"(
const banner = () => $('#banner').hidden ? null : { text: $('#banner-text').textContent, kind: $('#banner').className };
const card = (item) => {
  const state = item.querySelector('.state');
  const mirror = item.querySelector('[data-act=mirror]');
  return {
    name: item.querySelector('.device-name').textContent,
    serial: item.querySelector('.device-serial').textContent,
    state: state.textContent,
    ok: state.classList.contains('ok'),
    colour: getComputedStyle(state).color,
    off: item.querySelector('.phone-art').classList.contains('off'),
    chips: [...item.querySelectorAll('.conn .chip')].map((chip) => (chip.tagName === 'BUTTON' ? 'button ' : '') + chip.textContent),
    hint: item.querySelector('.device-hint')?.textContent ?? null,
    forget: item.querySelector('[data-act=forget]') !== null,
    mirror: { disabled: mirror.disabled, name: mirror.dataset.name, wireless: mirror.dataset.wireless },
    glyphs: [...item.querySelectorAll('svg.lucide')].map((svg) => svg.getAttribute('data-lucide')),
  };
};
const home = () => ({
  starting: !$('#starting').hidden,
  doctor: !$('#doctor').hidden,
  banner: banner(),
  cards: [...document.querySelectorAll('#devices > li')].map(card),
});
const settingsControls = () => ({
  size: $('#opt-size').value,
  bitRate: $('#opt-bitrate').value,
  fps: $('#opt-fps').value,
  audio: $('#opt-audio').checked,
  audioDupDisabled: $('#opt-audiodup').disabled,
  presets: [...document.querySelectorAll('#presets .choice.on')].map((choice) => choice.dataset.preset),
  stored: localStorage.getItem('settings'),
});
)";

// Runs `body` in the page after the helpers; a script that throws fails the test and gives null.
json::Value page(e2e::App& app, const std::string& body, std::chrono::milliseconds timeout = 20s)
{
    return e2e::page_value(app, e2e::page_basics + std::string(page_helpers), body, timeout);
}

json::Value parse(const char* text) { return json::Value::parse(text); }

// The calls after the first `mark` ones, without the listings and server starts that the poll makes.
std::vector<std::vector<std::string>> actions_since(const e2e::FakePhone& phone, std::size_t mark)
{
    std::vector<std::vector<std::string>> actions;
    auto calls = phone.calls();
    for (std::size_t i = mark; i < calls.size(); ++i) {
        bool poll = calls[i] == std::vector<std::string>{"devices", "-l"} || calls[i] == std::vector<std::string>{"start-server"};
        if (!poll) actions.push_back(calls[i]);
    }
    return actions;
}

const std::string ready_phone = e2e::usb_phone_line("FAKE0001");

// One program on one desktop for the tests that don't disturb each other; each test starts on the
// Devices page with the banner closed and the Wi-Fi field empty, and sets the phones it needs.
class HomeView : public e2e::ProgramSuite<HomeView> {
protected:
    void SetUp() override
    {
        phone->set_scenario(e2e::devices_scenario({}));
        page(*app, R"(click('#nav [data-page=devices]'); click('#banner-close'); $('#wifi-addr').value = '';
            await until(() => $('#starting').hidden && $('#devices').children.length === 0);)");
    }
};

TEST_F(HomeView, HelpCardWithoutPhonesAndNewPhoneCardWithinOnePoll)
{
    const json::Value no_phone = parse(R"({"starting": false, "doctor": true, "banner": null, "cards": []})");
    auto empty = page(*app, R"(click('#refresh');
        await until(() => !$('#doctor').hidden && $('#devices').children.length === 0);
        return [home(), $('#doctor h2').textContent, $('#doctor .steps').children.length];)");
    EXPECT_EQ(empty, json::Value::array({no_phone, "Connect your phone", 4}));

    // Plugged in while the page polls: the first listing that adb gives after that shows the card. Only
    // that listing holds the phone (the later ones are empty again), so a card that shows at all came
    // from the first poll after the phone appeared; how soon is for the benchmarks.
    auto first_listing_only = e2e::devices_scenario({});
    first_listing_only["rules"][1].erase("stdout");
    first_listing_only["rules"][1]["responses"] = {
        {{"stdout", std::string("List of devices attached\n") + ready_phone + "\n\n"}},
        {{"stdout", "List of devices attached\n\n"}},
    };
    phone->set_scenario(first_listing_only);
    auto shown = page(*app, "await until(() => $('#devices > li'), 20000); return home();", 30s);
    ASSERT_EQ(shown["cards"].size(), 1u);
    EXPECT_EQ(shown["cards"][0]["name"], "Fake Phone");
    EXPECT_EQ(shown["doctor"], false);

    // Unplugged, then Refresh: the card goes and the help card is back at once.
    phone->set_scenario(e2e::devices_scenario({}));
    EXPECT_EQ(page(*app, R"(click('#refresh');
        await until(() => $('#devices').children.length === 0 && !$('#doctor').hidden, 1500); return home();)"),
              no_phone);
}

TEST_F(HomeView, CardsShowEachPhoneAsAdbListsIt)
{
    // The pill colours: green when ready, amber otherwise.
    struct Case {
        const char* name;
        std::string line;  // as `adb devices -l` prints it
        const char* card;
    } cases[] = {
        {"ready on USB", "R5CT1 device usb:1-4 product:p model:Pixel_7 device:d transport_id:7", R"json({
            "name": "Pixel 7", "serial": "R5CT1", "state": "Ready", "ok": true, "colour": "rgb(22, 163, 74)",
            "off": false, "chips": ["USB", "button Wi-Fi"], "hint": null, "forget": false,
            "mirror": {"disabled": false, "name": "Pixel 7", "wireless": "false"}, "glyphs": ["usb", "wifi", "play"]})json"},
        {"waiting for approval, no model", "R58M2 unauthorized usb:1-2 transport_id:2", R"json({
            "name": "R58M2", "serial": "R58M2", "state": "Needs approval", "ok": false, "colour": "rgb(183, 121, 31)",
            "off": true, "chips": ["USB"],
            "hint": "Unlock the phone and tap \"Allow\" on the USB debugging prompt. If no prompt appears, unplug and reconnect the cable.",
            "forget": false, "mirror": {"disabled": true, "name": "R58M2", "wireless": "false"}, "glyphs": ["usb", "play"]})json"},
        {"ready on Wi-Fi", "192.168.1.50:5555 device product:p model:Galaxy_S23 device:d transport_id:3", R"json({
            "name": "Galaxy S23", "serial": "192.168.1.50:5555", "state": "Ready", "ok": true, "colour": "rgb(22, 163, 74)",
            "off": false, "chips": ["Wi-Fi"], "hint": null, "forget": true,
            "mirror": {"disabled": false, "name": "Galaxy S23", "wireless": "true"}, "glyphs": ["wifi", "unplug", "play"]})json"},
        {"state without a label", "ZX1 recovery usb:1-3 transport_id:4", R"json({
            "name": "ZX1", "serial": "ZX1", "state": "recovery", "ok": false, "colour": "rgb(183, 121, 31)",
            "off": true, "chips": ["USB"], "hint": "Device state is \"recovery\".", "forget": false,
            "mirror": {"disabled": true, "name": "ZX1", "wireless": "false"}, "glyphs": ["usb", "play"]})json"},
        {"markup characters", "<i>&'\" device model:A<b>\"'& transport_id:5", R"json({
            "name": "A<b>\"'&", "serial": "<i>&'\"", "state": "Ready", "ok": true, "colour": "rgb(22, 163, 74)",
            "off": false, "chips": ["USB", "button Wi-Fi"], "hint": null, "forget": false,
            "mirror": {"disabled": false, "name": "A<b>\"'&", "wireless": "false"}, "glyphs": ["usb", "wifi", "play"]})json"},
    };
    std::vector<std::string> lines;
    for (const auto& row : cases) lines.push_back(row.line);
    phone->set_scenario(e2e::devices_scenario(lines));

    auto shown = page(*app, "click('#refresh'); await until(() => $('#devices').children.length === 5); return home();");
    ASSERT_EQ(shown["cards"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(shown["cards"][i], parse(cases[i].card)) << shown["cards"][i].dump();
    }
    EXPECT_EQ(shown["doctor"], false);
}

TEST_F(HomeView, WifiChipSwitchesThePhoneToWifi)
{
    phone->set_scenario(e2e::devices_scenario({ready_phone}, parse(R"([
        {"match": ["-s", "FAKE0001", "shell", "ip", "route"],
         "stdout": "192.168.50.0/24 dev wlan0 proto kernel scope link src 192.168.50.23\n"},
        {"match": ["-s", "FAKE0001", "tcpip", "5555"], "stdout": "restarting in TCP mode port: 5555\n"},
        {"match": ["connect", "192.168.50.23:5555"], "stdout": "connected to 192.168.50.23:5555\n"}])")));
    page(*app, "click('#refresh'); await until(() => $('#devices [data-act=wifi][data-serial=FAKE0001]'));");
    auto mark = phone->calls().size();

    auto pressed = page(*app, "const chip = $('#devices [data-act=wifi]'); chip.click(); return [chip.disabled, chip.textContent];");
    EXPECT_EQ(pressed, parse(R"([true, "Switching…"])"));
    auto outcome = page(*app, "return await until(banner, 8000);");
    EXPECT_EQ(outcome, parse(R"({"text": "Connected over Wi-Fi at 192.168.50.23:5555. You can unplug the cable now.",
                                 "kind": "banner info"})"));
    EXPECT_EQ(actions_since(*phone, mark), (std::vector<std::vector<std::string>>{
                                               {"-s", "FAKE0001", "shell", "ip", "route"},
                                               {"-s", "FAKE0001", "tcpip", "5555"},
                                               {"connect", "192.168.50.23:5555"}}));
}

TEST_F(HomeView, WifiFormConnectsToTheTypedAddress)
{
    phone->set_scenario(e2e::devices_scenario({}, parse(R"([
        {"match": ["connect", "192.168.1.7:5555"], "stdout": "connected to 192.168.1.7:5555\n"},
        {"match": ["connect", "10.0.0.2:5556"], "stdout": "already connected to 10.0.0.2:5556\n"},
        {"match": ["connect", "10.0.0.9:5555"], "stdout": "failed to connect to '10.0.0.9:5555': Connection refused\n"},
        {"match": ["connect", "10.0.0.8:5555"], "stderr": "error: no route to host\n", "exit": 1}])")));
    struct Case {
        const char* name;
        const char* typed;
        std::vector<std::vector<std::string>> adb_calls;
        json::Value banner;  // null: stays closed
        const char* field_after;
    } cases[] = {
        {"blanks around the address are trimmed", "  192.168.1.7  ", {{"connect", "192.168.1.7:5555"}},
         {{"text", "Connected to 192.168.1.7:5555."}, {"kind", "banner info"}}, ""},
        {"address with its own port", "10.0.0.2:5556", {{"connect", "10.0.0.2:5556"}},
         {{"text", "Connected to 10.0.0.2:5556."}, {"kind", "banner info"}}, ""},
        {"phone refuses", "10.0.0.9", {{"connect", "10.0.0.9:5555"}},
         {{"text", "Could not connect to 10.0.0.9:5555: failed to connect to '10.0.0.9:5555': Connection refused. "
                   "Check that the phone and computer are on the same Wi-Fi."},
          {"kind", "banner"}},
         "10.0.0.9"},
        {"adb fails", "10.0.0.8", {{"connect", "10.0.0.8:5555"}},
         {{"text", "adb connect 10.0.0.8:5555 failed: error: no route to host"}, {"kind", "banner"}}, "10.0.0.8"},
        {"only blanks", "   ", {}, nullptr, "   "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto mark = phone->calls().size();
        json::Json typed = row.typed;
        // Without an answer to wait for, half a second shows that nothing was started.
        auto shown = page(*app, "click('#banner-close'); $('#wifi-addr').value = " + json::write(typed) + R"(;
            click('#wifi-form button[type=submit]');
            )" + (row.banner.is_null() ? "await sleep(500);" : "await until(banner);") + R"(
            return [banner(), $('#wifi-addr').value];)");
        EXPECT_EQ(shown[0], row.banner);
        EXPECT_EQ(shown[1], row.field_after);
        EXPECT_EQ(actions_since(*phone, mark), row.adb_calls);
    }
}

TEST_F(HomeView, OtherPagesLeaveThePhoneLinkAlone)
{
    const std::vector<std::string> listing = {"devices", "-l"};
    struct Case {
        const char* page;
        const char* loaded;  // what showing the page fills in, as a script expression
        const char* expected;
    } cases[] = {
        {"settings", "$('#update-version').textContent", "Velacast 0.2.1"},
        {"shortcuts", "$('section[data-page=shortcuts] h1').textContent", "Shortcuts"},
        {"about", "$('#about-version').textContent", "Version 0.2.1"},
    };
    // A listing already under way when the Devices page went away may still land; let it, then count.
    page(*app, "click('#nav [data-page=settings]'); await sleep(1000);");
    auto before = phone->count(listing);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.page);
        std::string name = row.page;
        auto shown = page(*app, "click('#nav [data-page=" + name + "]'); return [" +
                                    "[...document.querySelectorAll('section.page:not([hidden])')].map((s) => s.dataset.page), " +
                                    "[...document.querySelectorAll('#nav .on')].map((b) => b.dataset.page), " +
                                    "await until(() => " + row.loaded + " === '" + row.expected + "' && " + row.loaded + ")];");
        EXPECT_EQ(shown, parse(("[[\"" + name + "\"], [\"" + name + "\"], \"" + row.expected + "\"]").c_str()));
        std::this_thread::sleep_for(2200ms);  // longer than one poll interval
    }
    EXPECT_EQ(phone->count(listing), before);

    // Back on Devices, the list is asked for at once, well before the next tick.
    page(*app, "click('#nav [data-page=devices]');");
    auto deadline = std::chrono::steady_clock::now() + 1000ms;
    while (phone->count(listing) == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_GT(phone->count(listing), before);
}

TEST(HomeViewStart, ListErrorShowsInBannerWhileStillLooking)
{
    e2e::FakePhone phone;
    phone.set_scenario(parse(R"({"rules": [
        {"match": ["start-server"]},
        {"match": ["devices", "-l"], "stderr": "error: protocol fault (couldn't read status): Connection reset by peer\n",
         "exit": 1}]})"));
    e2e::Desktop desktop;
    e2e::App app(desktop, phone.environment());

    auto failing = page(app, "await until(banner); return home();");
    EXPECT_EQ(failing, parse(R"({"starting": true, "doctor": false, "cards": [], "banner": {
        "text": "adb devices -l failed: error: protocol fault (couldn't read status): Connection reset by peer",
        "kind": "banner"}})"));

    // The poll goes on: the next failing tick shows the error again after the user closed it. A tick
    // comes every 2 s; the waits leave room for a slow adb on a loaded machine.
    auto again = page(app, "click('#banner-close'); await until(banner, 5000); return home();");
    EXPECT_EQ(again, failing);
    EXPECT_GE(phone.count({"devices", "-l"}), 2u);

    // Once adb answers, the search ends; a successful listing leaves the banner alone.
    phone.set_scenario(e2e::devices_scenario({ready_phone}));
    auto listed = page(app, "await until(() => $('#starting').hidden, 5000); return home();");
    EXPECT_EQ(listed["cards"].size(), 1u);
    EXPECT_EQ(listed["doctor"], false);
    EXPECT_EQ(listed["banner"], failing["banner"]);
}

TEST(HomeViewRestart, SettingChangedOnSettingsPageSurvivesRestart)
{
    e2e::FakePhone phone;
    e2e::Desktop desktop;  // one HOME for both runs
    constexpr const char* stored =
        R"({"maxSize":1920,"bitRate":8000000,"maxFps":30,"stayAwake":true,"screenOff":false,"control":true,)"
        R"("showTouches":false,"lockOnClose":false,"onTop":false,"audio":false,"audioDup":false,"autoUpdate":true})";
    json::Value expected = {{"size", "1920"}, {"bitRate", "8000000"}, {"fps", "30"}, {"audio", false},
                            {"audioDupDisabled", true}, {"presets", json::Value::array()}, {"stored", stored}};
    {
        e2e::App first(desktop, phone.environment());
        auto changed = page(first, R"(click('#nav [data-page=settings]');
            const fps = $('#opt-fps');
            fps.value = '30';
            fps.dispatchEvent(new Event('change', { bubbles: true }));
            $('#opt-audio').closest('label').click();
            return settingsControls();)");
        EXPECT_EQ(changed, expected);
        first.invoke("plugin:test|close");
        auto status = first.wait_exit(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0);
    }
    e2e::App second(desktop, phone.environment());
    EXPECT_EQ(page(second, "click('#nav [data-page=settings]'); return settingsControls();"), expected);
}

}  // namespace
