// Movies written from the H.264 test streams, read back by real third-party readers: ffprobe, ffmpeg's
// decoder and GStreamer's discoverer.

#include "e2e/h264_fixture.hpp"
#include "movie_check.hpp"
#include "recorder/movie_file.hpp"
#include "recorder/movie_samples.hpp"
#include "recorder/recorder.hpp"
#include "recorder/session_recording.hpp"
#include "support/app_doubles.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
