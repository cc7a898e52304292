// The phone's sound in the real program: the fake phone's 440 Hz sine comes out of ALSA's `default`,
// which the desktop's home folder routes through the file plug-in to the paced test card at 44.1 kHz;
// the page's mute silences it; `audio-status` reaches the page once per session.

#include "program_suite.hpp"
#include "session_page.hpp"
#include "unit/audio/sound_analysis.hpp"
#include "unit/audio/sound_card.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int card_rate = 44100;

const std::string page_helpers = std::string(e2e::session_page_prelude) + R"(
const statuses = [];
await ipc.listen('audio-status', (event) => statuses.push(event.payload));
)";

// One program whose desktop's sound card is the paced test card at 44.1 kHz, played into a file.
class Sound : public e2e::ProgramSuite<Sound> {
protected:
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario(),
                .prepare_home = [](const std::filesystem::path& home) {
                    audio_test::write_asoundrc(home, {"FLOAT_LE", 2, card_rate}, played_path());
                }};
    }

    static std::filesystem::path played_path() { return desktop->home() / "played.raw"; }

    json::Value page(const std::string& body) { return e2e::page_value(*app, page_helpers, body, 40s); }

    // What the card played, once the file has not grown for a second (the output closes, and the file
    // plug-in writes its last samples, after the session stops, on a loaded machine possibly much later).
    static std::vector<float> played_when_settled()
    {
        std::error_code error;
        std::uintmax_t size = 0;
        int unchanged = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s; unchanged < 5 && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(200ms);
            auto now = std::filesystem::file_size(played_path(), error);
            unchanged = !error && now == size && now > 0 ? unchanged + 1 : 0;
            size = error ? 0 : now;
        }
        std::ifstream file(played_path(), std::ios::binary);
        return audio_test::f32_samples({std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    }
};

TEST_F(Sound, PlaysThePhonesSineAtTheCardsRateAndTheMuteSilencesIt)
{
    phone->set_server_scenario("SOUND001", {{"fps", 30}, {"loop", true}});
    auto result = page(R"(
        const channel = new ipc.Channel();
        channel.onmessage = () => {};
        await ipc.invoke('start_session', { serial: 'SOUND001', options, onVideo: channel });
        await until(() => statuses.length > 0, 'audio-status', 20000);
        await sleep(1500);
        await ipc.invoke('set_muted', { serial: 'SOUND001', muted: true });
        await sleep(800);
        await ipc.invoke('set_muted', { serial: 'SOUND001', muted: false });
        await sleep(800);
        await ipc.invoke('stop_session', { serial: 'SOUND001' });
        await sleep(300);
        channel.close();
        return statuses;)");
    EXPECT_EQ(result, json::Value::parse(R"([{"serial":"SOUND001","state":"playing","message":null}])"));

    std::vector<float> samples = played_when_settled();
    std::vector<float> left;
    for (std::size_t index = 0; index + 1 < samples.size(); index += 2) left.push_back(samples[index]);
    ASSERT_GE(left.size(), static_cast<std::size_t>(2 * card_rate)) << "about three seconds were played";

    audio_test::Stretch mute = audio_test::longest_within(audio_test::silent_stretches(left, card_rate / 2));
    SCOPED_TRACE("played " + std::to_string(left.size()) + " frames, longest silence " + std::to_string(mute.begin) +
                 "-" + std::to_string(mute.end));
    ASSERT_GT(mute.size(), 0u) << "the mute is a long silence";
    EXPECT_NEAR(static_cast<double>(mute.size()) / card_rate, 0.8, 0.25);
    // The sine on both sides of the mute, read where the queue did not run dry on a loaded machine. At the
    // phone's rate the 440 Hz sine would come out at 479 Hz.
    std::vector<audio_test::Stretch> sounding = audio_test::sounding_stretches(left, card_rate / 200);
    for (audio_test::Stretch side : {audio_test::longest_within(sounding, 0, mute.begin),
                                     audio_test::longest_within(sounding, mute.end)}) {
        ASSERT_GE(side.size(), static_cast<std::size_t>(card_rate / 10));
        EXPECT_NEAR(audio_test::frequency(left, side, card_rate), 440, 4);
    }
}

TEST_F(Sound, TellsThePageWhySoundIsUnavailableOnceOrNotAtAll)
{
    struct Row {
        const char* serial;
        json::Json scenario;
        const char* statuses;
    };
    const Row rows[] = {
        {"SOUND010", {{"audio_codec", 0}},
         R"([{"serial":"SOUND010","state":"unavailable","message":"Sound needs Android 11 or newer."}])"},
        {"SOUND011", {{"audio_codec", 1}},
         R"([{"serial":"SOUND011","state":"unavailable","message":"The phone could not capture sound."}])"},
        {"SOUND012", {{"audio_codec", 0x6f707573}},
         R"([{"serial":"SOUND012","state":"unavailable","message":"Unexpected audio format (6f707573)."}])"},
        {"SOUND013", {{"audio_codec_bytes", 2}}, "[]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.serial);
        json::Json scenario = row.scenario;
        scenario["fps"] = 30;
        scenario["loop"] = true;
        phone->set_server_scenario(row.serial, scenario);
        auto result = page(std::string(R"(
            const serial = ')") + row.serial + R"(';
            const channel = new ipc.Channel();
            channel.onmessage = () => {};
            await ipc.invoke('start_session', { serial, options, onVideo: channel });
            await sleep(1000);
            await ipc.invoke('stop_session', { serial });
            await sleep(300);
            channel.close();
            return statuses.filter((status) => status.serial === serial);)");
        EXPECT_EQ(result, json::Value::parse(row.statuses));
    }
}

}  // namespace
