// The sound thread end to end in this process: a socket pair stands in for the audio connection, the
// paced test card behind ALSA's file plug-in for the computer's sound device.

#include "audio/audio_status.hpp"
#include "audio/sound_thread.hpp"
#include "base/big_endian.hpp"
#include "recorder/recorder.hpp"
#include "unit/audio/sound_analysis.hpp"
#include "unit/audio/sound_card.hpp"
#include "support/app_doubles.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

using namespace std::chrono_literals;
using audio_test::CardSpec;
using audio_test::FileSoundCard;
using audio_test::Stretch;

std::vector<std::uint8_t> packet(std::uint64_t header_value, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> bytes;
    append_be<std::uint64_t>(bytes, header_value);
    append_be(bytes, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<std::uint8_t> codec(std::uint32_t id)
{
    std::vector<std::uint8_t> bytes;
    append_be(bytes, id);
    return bytes;
}

// The audio connection: the sound thread reads one end, the test writes the phone's side into the other.
struct Connection {
    Fd phone;
    Fd program;

    Connection()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        phone = Fd(ends[0]);
        program = Fd(ends[1]);
    }

    void send(const std::vector<std::uint8_t>& bytes) const
    {
        ASSERT_EQ(::send(phone.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
};

struct SoundThread {
    std::shared_ptr<test_support::RecordingAppLink> app = std::make_shared<test_support::RecordingAppLink>();
    std::shared_ptr<audio::MuteFlag> muted = std::make_shared<audio::MuteFlag>(false);
    std::thread thread;

    void start(Fd connection)
    {
        thread = std::thread([app = app, muted = muted, connection = std::move(connection)]() mutable {
            audio::run_sound_stream({app, "phone-1", muted, std::make_shared<recorder::Recorder>(), std::move(connection)});
        });
    }
    ~SoundThread()
    {
        if (thread.joinable()) thread.join();
    }

    // The events, once the thread has ended.
    std::vector<std::string> finished_events()
    {
        thread.join();
        std::vector<std::string> texts;
        for (const auto& event : app->events()) texts.push_back(event.name + " " + json::write(event.payload));
        return texts;
    }
};

TEST(UnplayableCodecMessage, NamesEachCodecId)
{
    const std::pair<std::uint32_t, std::optional<std::string>> rows[] = {
        {0x00726177, std::nullopt},
        {0, "Sound needs Android 11 or newer."},
        {1, "The phone could not capture sound."},
        {0x6f707573, "Unexpected audio format (6f707573)."},
        {0x0000abcd, "Unexpected audio format (0000abcd)."},
        {0xffffffff, "Unexpected audio format (ffffffff)."},
    };
    for (const auto& [id, message] : rows) EXPECT_EQ(audio::unplayable_codec_message(id), message) << id;
}

TEST(SoundThread, EmitsOneEventForTheCodecIdOrNoneWhenItNeverArrives)
{
    struct Row {
        const char* name;
        std::vector<std::uint8_t> sent;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"Android 10", codec(0),
         {R"(audio-status {"serial":"phone-1","state":"unavailable","message":"Sound needs Android 11 or newer."})"}},
        {"no capture", codec(1),
         {R"(audio-status {"serial":"phone-1","state":"unavailable","message":"The phone could not capture sound."})"}},
        {"opus", codec(0x6f707573),
         {R"(audio-status {"serial":"phone-1","state":"unavailable","message":"Unexpected audio format (6f707573)."})"}},
        {"closed after 3 bytes", {0x00, 0x72, 0x61}, {}},
        {"closed at once", {}, {}},
    };
    FileSoundCard card;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Connection connection;
        SoundThread sound;
        sound.start(std::move(connection.program));
        connection.send(row.sent);
        connection.phone.reset();
        EXPECT_EQ(sound.finished_events(), row.events);
        EXPECT_TRUE(card.played().empty());
    }
}

TEST(SoundThread, ReportsAComputerWithoutUsableOutput)
{
    struct Row {
        const char* name;
        CardSpec card;
        const char* message;
    };
    const Row rows[] = {
        {"only unsigned 8-bit", {"U8", 2, 48000}, "No sound output on this computer: unsupported sample format u8"},
        {"only 64-bit float", {"FLOAT64_LE", 2, 48000}, "No sound output on this computer: unsupported sample format f64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileSoundCard card(row.card);
        Connection connection;
        SoundThread sound;
        sound.start(std::move(connection.program));
        connection.send(codec(audio::raw_audio_codec));
        connection.phone.reset();
        EXPECT_EQ(sound.finished_events(),
                  std::vector<std::string>{std::string(R"(audio-status {"serial":"phone-1","state":"unavailable","message":")") +
                                           row.message + "\"}"});
    }
}

TEST(SoundThread, ReportsADeviceThatCannotOpen)
{
    FileSoundCard card;
    std::ofstream(card.home() / ".asoundrc") << "pcm.!default { type hw card 99 }\n";
    snd_config_update_free_global();
    Connection connection;
    SoundThread sound;
    sound.start(std::move(connection.program));
    connection.send(codec(audio::raw_audio_codec));
    connection.phone.reset();
    auto events = sound.finished_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(
        R"(audio-status {"serial":"phone-1","state":"unavailable","message":"No sound output on this computer: cannot open the sound device default: )"))
        << events[0];
}

// The phone's side of a stream: 20 ms packets of a sine of amplitude 8000, phase-continuous across
// frequency changes, written on a deadline so the rate holds; a configuration packet of full-scale
// samples every tenth packet, which must never be heard.
class PhoneSine {
public:
    explicit PhoneSine(const Connection& connection) : m_connection(connection) {}

    void set_frequency(double hertz) { m_frequency = hertz; }

    void run_for(std::chrono::milliseconds duration)
    {
        auto next = std::chrono::steady_clock::now();
        auto end = next + duration;
        while (next < end) {
            if (++m_packets % 10 == 0) m_connection.send(packet(std::uint64_t{1} << 62, std::vector<std::uint8_t>(3840, 0x7f)));
            std::vector<std::uint8_t> payload;
            for (int frame = 0; frame < 960; ++frame) {
                m_phase += 2 * std::numbers::pi * m_frequency / 48000;
                auto value = static_cast<std::int16_t>(std::lround(8000 * std::sin(m_phase)));
                for (int channel = 0; channel < 2; ++channel) {
                    payload.push_back(static_cast<std::uint8_t>(value & 0xff));
                    payload.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
                }
            }
            m_connection.send(packet(m_pts, payload));
            m_pts += 20000;
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    }

private:
    const Connection& m_connection;
    std::atomic<double> m_frequency{440};
    double m_phase = 0;
    std::uint64_t m_pts = 0;
    int m_packets = 0;
};

TEST(SoundThread, PlaysThePhonesSineAtTheDevicesRateAndMutesWhileTheQueueDrains)
{
    const int rate = 44100;
    FileSoundCard card({"FLOAT_LE", 2, rate});
    Connection connection;
    SoundThread sound;
    sound.start(std::move(connection.program));
    connection.send(codec(audio::raw_audio_codec));
    PhoneSine phone(connection);
    phone.run_for(800ms);
    sound.muted->store(true);
    const auto muted_at = std::chrono::steady_clock::now();
    phone.run_for(200ms);
    phone.set_frequency(880);  // only the muted stretch and what follows it hear the new tone
    phone.run_for(500ms);
    sound.muted->store(false);
    const std::chrono::duration<double> muted_for = std::chrono::steady_clock::now() - muted_at;
    phone.run_for(500ms);
    connection.phone.reset();
    EXPECT_EQ(sound.finished_events(),
              std::vector<std::string>{R"(audio-status {"serial":"phone-1","state":"playing","message":null})"});

    std::vector<float> samples = audio_test::f32_samples(card.played());
    std::vector<float> left;
    for (std::size_t index = 0; index + 1 < samples.size(); index += 2) {
        ASSERT_EQ(samples[index], samples[index + 1]) << "both channels carry the phone's identical channels";
        left.push_back(samples[index]);
    }
    ASSERT_GE(left.size(), static_cast<std::size_t>(rate)) << "about two seconds were played";
    float loudest = 0;
    for (float value : left) loudest = std::max(loudest, std::fabs(value));
    EXPECT_NEAR(loudest, 8000.0 / 32768, 0.01) << "the sine's amplitude, and no configuration packet played";

    // The mute is the one long silence (the queue running dry on a loaded machine is far shorter): the
    // 700 ms it lasted, or longer when this thread was late to end it. Where the sound thread itself was
    // kept off the processor, the card ran dry and its clock waited: that time is missing from the file,
    // up to a few tenths of a second on a busy machine.
    Stretch mute = audio_test::longest_within(audio_test::silent_stretches(left, rate * 3 / 10));
    ASSERT_GT(mute.size(), 0u);
    EXPECT_GT(static_cast<double>(mute.size()) / rate, 0.4);
    EXPECT_LT(static_cast<double>(mute.size()) / rate, muted_for.count() + 0.15);

    // Before the mute: 440 Hz at the device's rate (read at the phone's rate it would be 479 Hz).
    std::vector<Stretch> sounding = audio_test::sounding_stretches(left, rate / 200);
    Stretch before = audio_test::longest_within(sounding, 0, mute.begin);
    ASSERT_GE(before.size(), static_cast<std::size_t>(rate / 10));
    EXPECT_NEAR(audio_test::frequency(left, before, rate), 440, 4);
    // Right after it the new tone plays at once: the queue went on draining while muted. The first 50 ms
    // of sound after the mute are measured; a moment where the queue ran dry on a loaded machine is
    // silence the card inserted between samples of the phone's phase-continuous sine, so it is left out.
    std::vector<float> after;
    for (const Stretch& stretch : sounding)
        if (stretch.begin >= mute.end) after.insert(after.end(), left.begin() + stretch.begin, left.begin() + stretch.end);
    ASSERT_GE(after.size(), static_cast<std::size_t>(rate / 20));
    EXPECT_NEAR(audio_test::frequency(after, {0, static_cast<std::size_t>(rate / 20)}, rate), 880, 40);
}

}  // namespace
