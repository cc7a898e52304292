// Movies written from the H.264 test streams, read back by real third-party readers: ffprobe, ffmpeg's
// decoder and GStreamer's discoverer.

#include "e2e/h264_fixture.hpp"
#include "movie_check.hpp"
#include "recorder/movie_file.hpp"
#include "recorder/movie_samples.hpp"
#include "recorder/recorder.hpp"
#include "recorder/session_recording.hpp"
#include "support/app_doubles.hpp"

#include "file_size_limit.hpp"
#include "support/small_disk.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {
namespace {

constexpr std::uint64_t start = 5'000'000;
constexpr std::uint64_t frame_us = 33'333;

// 48 kHz stereo s16le, a 440 Hz tone, `frames` long from frame `first`.
std::vector<std::uint8_t> tone(std::uint64_t first, std::size_t frames)
{
    std::vector<std::uint8_t> pcm;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(first + i) / 48000));
        for (int channel = 0; channel < 2; ++channel) {
            pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return pcm;
}

// Writes the fixture's frames at 30 frames/s from `start` and, with sound, 10 ms PCM packets between them
// in arrival order, then finalizes. The phone sends no sound from 0.5 s to 1 s and from 1.3 s to 1.6 s,
// so the file holds silence twice, from one block of zeros.
std::filesystem::path write_movie(const std::filesystem::path& path, const e2e::H264Fixture& fixture, WithSound sound)
{
    auto created = create_movie_file([&](std::uint32_t) { return path; }, fixture.config, fixture.width,
                                     fixture.height, start, sound);
    EXPECT_TRUE(created) << created.error().text;
    std::optional<MovieFile> file = std::move(*created);
    std::uint64_t sound_frames = 0;
    for (std::size_t i = 0; i < fixture.units.size(); ++i) {
        const std::uint64_t pts = start + i * frame_us;
        EXPECT_TRUE(write_video_sample(*file, fixture.units[i].bytes, pts, fixture.units[i].key, pts));
        while (sound == WithSound::Yes && start + sound_frames * 1'000'000 / 48'000 < pts + frame_us) {
            const std::uint64_t at = start + sound_frames * 1'000'000 / 48'000;
            const std::uint64_t since_start = at - start;
            const bool silent = (since_start >= 500'000 && since_start < 1'000'000) ||
                                (since_start >= 1'300'000 && since_start < 1'600'000);
            if (!silent) EXPECT_TRUE(write_sound_samples(*file, at, tone(sound_frames, 480), at));
            sound_frames += 480;
        }
    }
    std::vector<std::filesystem::path> finished;
    EXPECT_TRUE(finalize_movie_file(file, finished));
    return path;
}

class MovieReaders : public recorder_test::TempFolderTest {
protected:
    static nlohmann::json probe(const std::filesystem::path& path)
    {
        auto info = movie_check::probe(path);
        EXPECT_TRUE(info.is_object()) << "ffprobe could not read " << path;
        return info;
    }

    static void expect_decodes_cleanly(const std::filesystem::path& path)
    {
        EXPECT_EQ(movie_check::decode_complaints(path), "");
        const auto discovered = movie_check::discover(path);
        EXPECT_TRUE(discovered.ok) << discovered.text;
        EXPECT_EQ(discovered.video_codec, "H.264");
    }

};

TEST_F(MovieReaders, VideoOnlyMovieHasOneH264TrackOfTheStream)
{
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    const auto path = write_movie(folder / "video.mov", fixture, WithSound::No);
    const auto info = probe(path);
    ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
    const auto& video = info["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["nb_read_frames"], std::to_string(fixture.units.size()));
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), fixture.units.size() / 30.0, 0.05);
    expect_decodes_cleanly(path);
}

TEST_F(MovieReaders, MovieWithSoundHasA48kHzStereoTrack)
{
    const auto fixture = e2e::load_h264_fixture("video_640x360.h264");
    const auto path = write_movie(folder / "with sound.mov", fixture, WithSound::Yes);
    const auto info = probe(path);
    ASSERT_EQ(info["streams"].size(), 2u) << info.dump();
    const auto& video = info["streams"][0];
    const auto& sound = info["streams"][1];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(sound["codec_name"], "pcm_s16le");
    EXPECT_EQ(sound["sample_rate"], "48000");
    EXPECT_EQ(sound["channels"], 2);
    EXPECT_NEAR(std::stod(sound["duration"].get<std::string>()), fixture.units.size() / 30.0, 0.05);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), fixture.units.size() / 30.0, 0.05);
    expect_decodes_cleanly(path);
    const auto discovered = movie_check::discover(path);
    EXPECT_TRUE(discovered.audio);
    EXPECT_EQ(discovered.sample_rate, 48000);
    EXPECT_NEAR(discovered.duration_s, fixture.units.size() / 30.0, 0.05);
}

// ffprobe's durations of a long recording's file, without reading every packet (silence of a day would
// be read as 16 GB).
struct LongFile {
    double video_s = 0;
    double sound_s = 0;
    int video_frames = 0;
};

LongFile read_long_file(const std::filesystem::path& path)
{
    LongFile file;
    auto out = movie_check::run("ffprobe -v error -show_streams -of json " + movie_check::quoted(path));
    auto info = nlohmann::json::parse(out.text, nullptr, false);
    EXPECT_TRUE(info.is_object() && info.contains("streams")) << out.text;
    if (!info.is_object() || !info.contains("streams")) return file;
    for (const auto& stream : info["streams"]) {
        const double seconds = std::stod(stream.value("duration", "0"));
        (stream["codec_type"] == "video" ? file.video_s : file.sound_s) = seconds;
        if (stream["codec_type"] == "video") file.video_frames = std::stoi(stream.value("nb_frames", "0"));
    }
    return file;
}

TEST_F(MovieReaders, LongRecordingsGoOnInTheNextFileBeforeA32BitFieldOverflows)
{
    // The fixture's key frames are its units 0 and 30; its frames come at huge steps of the phone's
    // clock, so a day passes in a few frames and the files stay small.
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    constexpr std::uint64_t minute = 60'000'000;
    struct Row {
        const char* name;
        std::uint64_t step_us;
        std::vector<double> video_s;  // of each file
        std::vector<int> frames;
    } rows[] = {
        {"26 min per frame: the next file starts at the key frame within the last hour", 26 * minute,
         {45'241, 45'241}, {30, 30}},
        {"1 h per frame: the file ends before the frame that would overflow, the next one starts at the next key frame",
         60 * minute, {46'801, 46'801}, {14, 14}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        test_support::RecordingAppLink app;
        ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "Long"}));
        for (std::size_t i = 0; i < fixture.units.size(); ++i) {
            const std::uint64_t pts = start + i * row.step_us;
            record_video_packet(recorder, pts | (fixture.units[i].key ? key_frame_bit : 0), fixture.units[i].bytes,
                                fixture.config, {fixture.width, fixture.height}, app, "SER1", pts);
        }
        session_stop_recording(recorder, app, "SER1");
        ASSERT_EQ(app.events().size(), 1u);
        const auto paths = app.events()[0].payload["paths"];
        ASSERT_EQ(paths.size(), row.video_s.size()) << app.events()[0].payload.dump();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::filesystem::path path = paths[i].get<std::string>();
            SCOPED_TRACE(path);
            const auto info = probe(path);
            EXPECT_NEAR(std::stod(info["streams"][0]["duration"].get<std::string>()), row.video_s[i], 0.01);
            EXPECT_EQ(info["streams"][0]["nb_read_frames"], std::to_string(row.frames[i]));
            EXPECT_EQ(movie_check::decode_complaints(path), "");
            const auto discovered = movie_check::discover(path);
            EXPECT_TRUE(discovered.ok) << discovered.text;
            EXPECT_EQ(discovered.video_codec, "H.264");
            EXPECT_NEAR(discovered.duration_s, row.video_s[i], 0.01);
        }
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

TEST_F(MovieReaders, SoundGoesOnInTheNextFileBeforeItsCountsOverflow)
{
    // Silence fills the phone's gaps of 12 h (the computer's clock says as much passed): 24 h of sound
    // in one file; a gap that would take it past 2^32 frames (24 h 51 m) is not recorded there, and the
    // video goes on in the file until the next key frame starts the next one.
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    constexpr std::uint64_t hour = 3'600'000'000;
    Recorder recorder;
    test_support::RecordingAppLink app;
    ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "Day", .with_sound = true}));
    auto key_frame_at = [&](std::uint64_t pts) {
        record_video_packet(recorder, pts | key_frame_bit, fixture.units[0].bytes, fixture.config,
                            {fixture.width, fixture.height}, app, "SER1", pts);
    };
    key_frame_at(start);
    for (std::uint64_t at : {start, start + 12 * hour, start + 24 * hour, start + 26 * hour})
        record_sound_packet(recorder, at, tone(0, 960), app, "SER1", at);
    for (std::uint64_t i = 1; i <= 5; ++i)  // the phone's encoder held them back
        record_video_packet(recorder, start + i * frame_us, fixture.units[i].bytes, fixture.config,
                            {fixture.width, fixture.height}, app, "SER1", start + 26 * hour + i);
    key_frame_at(start + 26 * hour + 20'000);
    record_sound_packet(recorder, start + 26 * hour + 20'000, tone(0, 960), app, "SER1", start + 26 * hour + 20'000);
    session_stop_recording(recorder, app, "SER1");
    ASSERT_EQ(app.events().size(), 1u);
    const auto event = app.events()[0].payload;
    EXPECT_EQ(event["paths"], json::Json({(folder / "Day.mov").string(), (folder / "Day (2).mov").string()}));
    struct stat info;
    ASSERT_EQ(::stat((folder / "Day.mov").c_str(), &info), 0);
    EXPECT_LT(info.st_blocks * 512, 2'000'000) << "long silence is a hole in the file, which reads as zeros";

    const auto day = read_long_file(folder / "Day.mov");
    EXPECT_NEAR(day.sound_s, 24 * 3600 + 0.02, 0.01);
    EXPECT_EQ(day.video_frames, 6) << "the frames after the sound stopped fitting are kept";
    const auto discovered = movie_check::discover(folder / "Day.mov");
    EXPECT_TRUE(discovered.ok) << discovered.text;
    EXPECT_TRUE(discovered.audio);
    EXPECT_NEAR(discovered.duration_s, 24 * 3600 + 0.02, 0.01);
    EXPECT_NEAR(read_long_file(folder / "Day (2).mov").sound_s, 0.02, 0.001);
}

}  // namespace
}  // namespace recorder

namespace recorder {
namespace {

// A recording made through the recorder's public calls, as the video and sound threads make them, from
// the fixture's frames at 30 frames/s and 20 ms sound packets. The sound is silent but for a 10 ms beep
// at every whole second of real time, so where the beeps land in the file shows where the sound went.
class Feed {
public:
    using Stamp = std::function<std::uint64_t(std::uint64_t real, std::uint64_t index)>;

    Feed(Recorder& recorder, test_support::RecordingAppLink& app, const e2e::H264Fixture& fixture)
        : m_recorder(recorder), m_app(app), m_fixture(fixture)
    {
    }

    // Feeds real time [from, to) in arrival order: a frame arrives 10 ms after its time, a sound
    // packet 5 ms after its end. `video` and `sound` give the phone's stamps; without sound, the phone
    // sends none.
    void run(std::uint64_t from, std::uint64_t to, const Stamp& video = same, const Stamp& sound = same,
             WithSound with_sound = WithSound::Yes)
    {
        std::uint64_t frame = (from - start + frame_us - 1) / frame_us;
        std::uint64_t packet = ((with_sound == WithSound::Yes ? from : to) - start + 19'999) / 20'000;
        if (!m_first_frame) m_first_frame = frame;  // the stream starts with its first unit, a key frame
        for (;;) {
            const std::uint64_t frame_real = start + frame * frame_us;
            const std::uint64_t packet_real = start + packet * 20'000;
            if (frame_real >= to && packet_real >= to) return;
            if (frame_real < to && (packet_real >= to || frame_real + 10'000 <= packet_real + 25'000)) {
                const auto& unit = m_fixture.units[(frame - *m_first_frame) % m_fixture.units.size()];
                record_video_packet(m_recorder, video(frame_real, frame) | (unit.key ? key_frame_bit : 0), unit.bytes,
                                    m_config.empty() ? m_fixture.config : m_config, {m_fixture.width, m_fixture.height},
                                    m_app, "SER1", frame_real + 10'000);
                ++frame;
            } else {
                record_sound_packet(m_recorder, sound(packet_real, packet), beeps(packet_real), m_app, "SER1",
                                    packet_real + 25'000);
                ++packet;
            }
        }
    }

    void use_config(std::vector<std::uint8_t> config) { m_config = std::move(config); }

    static std::uint64_t same(std::uint64_t real, std::uint64_t) { return real; }

private:
    static std::vector<std::uint8_t> beeps(std::uint64_t real)
    {
        std::vector<std::uint8_t> pcm;
        for (std::uint64_t i = 0; i < 960; ++i) {
            const std::uint64_t at = (real - start) + i * 1'000'000 / 48'000;
            const auto sample = static_cast<std::int16_t>(at % 1'000'000 < 10'000 ? 12'000 : 0);
            for (int channel = 0; channel < 2; ++channel) {
                pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
                pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
            }
        }
        return pcm;
    }

    Recorder& m_recorder;
    test_support::RecordingAppLink& m_app;
    const e2e::H264Fixture& m_fixture;
    std::vector<std::uint8_t> m_config;
    std::optional<std::uint64_t> m_first_frame;
};

std::vector<double> video_packet_times(const std::filesystem::path& path)
{
    auto out = movie_check::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                movie_check::quoted(path));
    std::vector<double> times;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

// Where the beeps begin in the file's sound, in seconds, as ffmpeg decodes it.
std::vector<double> beep_times(const std::filesystem::path& path)
{
    const auto raw = path.parent_path() / "sound.raw";
    movie_check::run("ffmpeg -nostdin -v error -y -i " + movie_check::quoted(path) + " -map 0:a:0 -ac 1 -f s16le " +
                     movie_check::quoted(raw));
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<double> times;
    std::size_t quiet = 1'000;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (bytes[i + 1] << 8));
        if (std::abs(sample) > 1'000 && quiet >= 1'000) times.push_back(i / 2 / 48'000.0);
        quiet = std::abs(sample) > 1'000 ? 0 : quiet + 1;
    }
    return times;
}

TEST_F(MovieReaders, PictureAndSoundStayTogetherWhateverThePhonesClocksDo)
{
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    constexpr std::uint64_t second = 1'000'000;
    constexpr std::uint64_t end = start + 12 * second;
    constexpr std::uint64_t at_5 = start + 5 * second;
    auto one = [](std::uint64_t index, std::int64_t by) {
        return [=](std::uint64_t real, std::uint64_t i) { return i == index ? real + by : real; };
    };
    auto from_5 = [&](std::int64_t by) {
        return [=](std::uint64_t real, std::uint64_t) { return real >= at_5 ? real + by : real; };
    };
    auto paced = [](double pace) {
        return [=](std::uint64_t real, std::uint64_t) { return start + static_cast<std::uint64_t>((real - start) * pace); };
    };
    struct Row {
        const char* name;
        Feed::Stamp video = Feed::same;
        Feed::Stamp sound = Feed::same;
        // The phone's clock drifts from its sound card: the picture follows the clock, and each beep lies
        // within this much of the frame of its moment. 0: both lie at their real times.
        double drift_tolerance_s = 0;
    } rows[] = {
        {"nothing odd"},
        {"one frame at 5 s stamped 1 h early", one(150, -std::int64_t{3600} * second)},
        {"one frame at 5 s stamped 100 ms early", one(150, -100'000)},
        {"one frame at 5 s stamped 2^40 us late", one(150, std::int64_t{1} << 40)},
        {"every second frame has the time of the one before",
         [](std::uint64_t real, std::uint64_t i) { return i % 2 ? real - frame_us : real; }},
        {"both clocks jump 10 s ahead at 5 s while the computer sleeps", from_5(10 * second), from_5(10 * second)},
        {"both clocks go back 2 s at 5 s", from_5(-2 * std::int64_t{second}), from_5(-2 * std::int64_t{second})},
        {"the sound's clock alone jumps 1 s ahead", Feed::same, from_5(second)},
        {"the sound's clock alone goes back 1 s", Feed::same, from_5(-std::int64_t{second})},
        {"the sound's clock alone jumps 1 h ahead", Feed::same, from_5(std::int64_t{3600} * second)},
        {"one sound packet at 5 s stamped 80 ms late", Feed::same, one(250, 80'000)},
        {"one sound packet at 5 s stamped 80 ms early", Feed::same, one(250, -80'000)},
        {"the sound's clock alone goes back 45 ms", Feed::same, from_5(-45'000)},
        {"the sound's stamps run at 70 % of their pace", Feed::same, paced(0.7)},
        {"the phone's clock runs 0.5 % slow against its sound card", paced(0.995), paced(0.995), 0.042},
        {"the phone's clock runs 0.5 % fast against its sound card", paced(1.005), paced(1.005), 0.042},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Recorder recorder;
        test_support::RecordingAppLink app;
        ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "Sync", .with_sound = true}));
        Feed(recorder, app, fixture).run(start, end, row.video, row.sound);
        session_stop_recording(recorder, app, "SER1");
        ASSERT_EQ(app.events().size(), 1u);
        ASSERT_EQ(app.events()[0].payload["paths"], json::Json({(folder / "Sync.mov").string()}));
        const auto path = folder / "Sync.mov";

        const auto frames = video_packet_times(path);
        ASSERT_EQ(frames.size(), 361u) << "no frame lost";
        const auto beeps = beep_times(path);
        ASSERT_EQ(beeps.size(), 12u);
        const double drift = row.drift_tolerance_s;
        for (std::size_t i = 0; i < frames.size() && drift == 0; ++i)
            ASSERT_NEAR(frames[i], i / 30.0, 0.002) << "frame " << i;
        for (std::size_t k = 0; k < beeps.size(); ++k)
            EXPECT_NEAR(beeps[k], drift == 0 ? k : frames[30 * k], drift == 0 ? 0.002 : drift) << "beep " << k;
        const auto info = probe(path);
        ASSERT_EQ(info["streams"].size(), 2u);
        const double length = drift == 0 ? 12.0 : frames.back();
        EXPECT_NEAR(std::stod(info["streams"][1]["duration"].get<std::string>()), length, 0.03 + drift);
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), length, 0.05 + drift);
        const auto discovered = movie_check::discover(path);
        EXPECT_TRUE(discovered.ok) << discovered.text;
        EXPECT_NEAR(discovered.duration_s, length, 0.05 + drift);
    }
}

}  // namespace
}  // namespace recorder

namespace recorder {
namespace {

const std::string disk_full = "No space left on device (os error 28)";

// A recording across a full disk, in steps; it stops after the last.
enum class Step {
    Record,    // 6 s, about 1.3 MB: the writer's 1 MiB buffer goes to the disk once
    Switch,    // to a larger picture, which starts the next file
    SoundGap,  // 10 s of video without sound, then 0.1 s with it: the silence is a hole in the file
    Fill,      // the disk
    AlmostFill,  // the disk, but for the row's bytes
};

struct FullDiskRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> files;
    std::string error;
    off_t leave = 0;  // bytes that AlmostFill leaves free
    rlim_t size_limit = RLIM_INFINITY;
    double sound_ends_s = 0;  // where the last file's sound ends, when before its picture
};

// Each row from an empty folder on `disk`: `recording-stopped` lists the files left, and each plays in
// ffprobe, ffmpeg and GStreamer, its sound as long as its picture unless the row says otherwise.
void expect_full_disk_rows(const test_support::SmallDisk& disk, const std::filesystem::path& where,
                           std::span<const FullDiskRow> rows)
{
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    const auto other = e2e::load_h264_fixture("video_640x360.h264");
    constexpr std::uint64_t s = 1'000'000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto videos = where / "Velacast";
        std::filesystem::remove_all(videos);
        std::filesystem::create_directories(videos);
        Recorder recorder;
        test_support::RecordingAppLink app;
        ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = videos / "Full", .with_sound = true}));
        {
            std::optional<recorder_test::FileSizeLimit> limit;
            if (row.size_limit != RLIM_INFINITY) limit.emplace(row.size_limit);
            Feed feed(recorder, app, fixture);
            Feed switched(recorder, app, other);
            switched.use_config(other.config);
            Feed* current = &feed;
            std::uint64_t at = start;
            for (Step step : row.steps) {
                if (step == Step::Record) current->run(at, at + 6 * s), at += 6 * s;
                if (step == Step::Switch) current = &switched, current->run(at, at + 100'000), at += 100'000;
                if (step == Step::SoundGap) {
                    current->run(at, at + 10 * s, Feed::same, Feed::same, WithSound::No);
                    current->run(at + 10 * s, at + 10 * s + 100'000), at += 10 * s + 100'000;
                }
                if (step == Step::Fill) disk.fill();
                if (step == Step::AlmostFill) disk.fill(row.leave);
            }
        }
        session_stop_recording(recorder, app, "SER1");
        disk.free();
        const auto events = app.events();
        ASSERT_EQ(events.size(), 1u);
        const auto& event = events[0].payload;
        EXPECT_EQ(event["error"], row.error);
        std::vector<std::string> listed;
        for (const auto& path : event["paths"]) listed.push_back(std::filesystem::path(path.get<std::string>()).filename());
        EXPECT_EQ(listed, row.files);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(videos)) left.push_back(entry.path().filename());
        auto kept = row.files;
        std::ranges::sort(left);
        std::ranges::sort(kept);
        EXPECT_EQ(left, kept) << "no broken file is left behind";
        for (const auto& name : row.files) {
            SCOPED_TRACE(name);
            const auto info = movie_check::probe(videos / name);
            ASSERT_TRUE(info.is_object() && info["streams"].size() == 2u) << info.dump();
            const double video_s = std::stod(info["streams"][0]["duration"].get<std::string>());
            const double sound_s = std::stod(info["streams"][1]["duration"].get<std::string>());
            EXPECT_GT(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 30);
            if (name == row.files.back() && row.sound_ends_s > 0) {
                EXPECT_NEAR(sound_s, row.sound_ends_s, 0.01);
                EXPECT_GT(video_s, row.sound_ends_s + 5) << "the picture goes on into the gap";
            } else {
                EXPECT_NEAR(sound_s, video_s, 0.1);
            }
            EXPECT_EQ(movie_check::decode_complaints(videos / name), "");
            const auto discovered = movie_check::discover(videos / name);
            EXPECT_TRUE(discovered.ok) << discovered.text;
            EXPECT_EQ(discovered.video_codec, "H.264");
        }
    }
}

TEST_F(MovieReaders, AFullDiskKeepsEveryFileAndThePlayableOpenOne)
{
    test_support::SmallDisk disk(folder / "disk", "32m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const FullDiskRow rows[] = {
        {"while the first file is written", {Step::Record, Step::Fill, Step::Record}, {"Full.mov"}, disk_full},
        {"at the switch to the next file", {Step::Record, Step::Fill, Step::Switch}, {"Full.mov"}, disk_full},
        {"while the second file is written", {Step::Record, Step::Switch, Step::Record, Step::Fill, Step::Record},
         {"Full.mov", "Full (2).mov"}, disk_full},
        {"before the stop", {Step::Record, Step::Fill}, {"Full.mov"}, disk_full},
        {"before the second file had a byte on disk", {Step::Record, Step::Switch, Step::Fill, Step::Record},
         {"Full.mov"}, disk_full},
        {"a file-size limit in the first file", {Step::Record, Step::Record}, {"Full.mov"}, "File too large (os error 27)",
         0, 1'500'000},
        {"just after a long sound gap, whose silence takes no space: cut back before it",
         {Step::Record, Step::SoundGap, Step::AlmostFill, Step::Record}, {"Full.mov"}, disk_full, 8192, RLIM_INFINITY, 6.0},
    };
    expect_full_disk_rows(disk, folder / "disk", rows);
}

TEST_F(MovieReaders, AFullCopyOnWriteDiskKeepsEveryFileAndThePlayableOpenOne)
{
    // btrfs writes even an overwrite to new blocks, and frees blocks only at the commit of its
    // transaction and only whole extents: here the recording fills the disk itself.
    test_support::SmallDisk disk(folder / "disk", "256m", test_support::SmallDisk::Kind::Btrfs);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a btrfs image here: " << disk.error();
    constexpr off_t mb = 1024 * 1024;
    const FullDiskRow rows[] = {
        {"in the first file", {Step::AlmostFill, Step::Record, Step::Record}, {"Full.mov"}, disk_full, 2 * mb},
        {"in the second file", {Step::Record, Step::Switch, Step::AlmostFill, Step::Record, Step::Record},
         {"Full.mov", "Full (2).mov"}, disk_full, 2 * mb},
    };
    expect_full_disk_rows(disk, folder / "disk", rows);
}

}  // namespace
}  // namespace recorder

namespace recorder {
namespace {

// The latest time of a stream ("v" or "a") in a file, from ffprobe's list of its packets.
double last_packet_time(const std::filesystem::path& path, const std::string& stream)
{
    auto out = movie_check::run("ffprobe -v error -select_streams " + stream + ":0 -show_entries packet=pts_time -of csv=p=0 " +
                                movie_check::quoted(path));
    double latest = -1;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") latest = std::max(latest, std::stod(line));
    return latest;
}

TEST_F(MovieReaders, ALongSoundGapPlaysThroughWhenTheFileIsReadAsAStream)
{
    // 11 minutes of video; the phone sends no sound from 0:30 to 10:30, while the time passes here.
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    constexpr std::uint64_t minute = 60'000'000;
    Recorder recorder;
    test_support::RecordingAppLink app;
    ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "Gap", .with_sound = true}));
    Feed feed(recorder, app, fixture);
    feed.run(start, start + minute / 2);
    feed.run(start + minute / 2, start + 21 * minute / 2, Feed::same, Feed::same, WithSound::No);
    feed.run(start + 21 * minute / 2, start + 11 * minute);
    session_stop_recording(recorder, app, "SER1");
    const auto path = folder / "Gap.mov";
    ASSERT_EQ(app.events().size(), 1u);
    ASSERT_EQ(app.events()[0].payload["paths"], json::Json({path.string()}));

    // GStreamer reads the file as a stream (push mode) and writes what its demuxer hands on, every buffer
    // with its time, into a Matroska file of each stream, complete once gst-launch has ended; ffprobe then
    // reads each stream's last time from its file. (Its -v report of each buffer is no record: the last
    // notifications are not always printed before it exits.) One muxer would wait for sound while the
    // file holds ten minutes of pictures before the silence, and the demuxer's queue would fill.
    const auto sound = folder / "sound.mkv";
    const auto video = folder / "video.mkv";
    const auto out = movie_check::run("gst-launch-1.0 pushfilesrc location=" + movie_check::quoted(path) +
                                      " ! qtdemux name=d d.audio_0 ! queue ! audio/x-raw ! matroskamux ! filesink location=" +
                                      movie_check::quoted(sound) + " d.video_0 ! queue ! matroskamux ! filesink location=" +
                                      movie_check::quoted(video));
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_GT(last_packet_time(sound, "a"), 659.9) << "the sound plays to the end";
    EXPECT_GT(last_packet_time(video, "v"), 659.9) << "the video plays to the end";
    EXPECT_EQ(out.text.find("ERROR"), std::string::npos);
}

}  // namespace
}  // namespace recorder
