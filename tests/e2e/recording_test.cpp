// Recordings made through the real program from the fake phone's stream, read back by ffprobe, ffmpeg
// and GStreamer: one file, two files across a change of the video size, and a full disk that ends the
// recording with the system's text.

#include "movie_check.hpp"
#include "program_suite.hpp"
#include "session_page.hpp"
#include "support/small_disk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// Starts a session of `serial`, waits for `before` video messages, arms a recording named `name`,
// waits for `during` more, then stops the recording (unless an event came first) and the session.
// Answers what the commands said and the `recording-stopped` events.
std::string record_script(const std::string& serial, const std::string& name, int before, int during)
{
    return std::string(e2e::session_page_prelude) + R"(
const attempt = async (command, args) => {
  try { return await ipc.invoke(command, args); } catch (e) { return 'error: ' + e; }
};
const serial = ')" + serial + R"(';
const stopped = [];
await ipc.listen('recording-stopped', (event) => stopped.push(event.payload));
const channel = new ipc.Channel();
let count = 0;
channel.onmessage = () => { ++count; };
await ipc.invoke('start_session', { serial, options, onVideo: channel });
await until(() => count >= )" + std::to_string(before) + R"(, 'frames before the recording', 60000);
const started = await attempt('start_recording', { serial, name: ')" + name + R"(' });
const again = await attempt('start_recording', { serial, name: 'other' });
const mark = count;
await until(() => count >= mark + )" + std::to_string(during) + R"( || stopped.length > 0, 'frames of the recording', 60000);
const stop = await attempt('stop_recording', { serial });
await sleep(300);  // a second event would show up here
const stopAgain = await attempt('stop_recording', { serial });
await ipc.invoke('stop_session', { serial });
channel.close();
return { started, again, stop, stopAgain, stopped };)";
}

class Recording : public e2e::ProgramSuite<Recording> {
protected:
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario(),
                .prepare_home = [](const std::filesystem::path& home) { std::filesystem::create_directories(home / ".config"); }};
    }

    static void use_videos_folder(const std::string& name)
    {
        std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/" << name << "\"\n";
    }

    json::Value record(const std::string& serial, const std::string& name, int before, int during)
    {
        auto result = app->eval(record_script(serial, name, before, during), 90s);
        if (!result.ok) ADD_FAILURE() << "script failed: " << result.value.dump() << "\n" << app->stderr_text();
        return result.ok ? result.value : json::Value();
    }

    // Whether the file's sound lasts as long as its video, or follows a clock of its own.
    enum class Sound { LastsAsLongAsTheVideo, OwnClock };
    // Whether the video's times are the phone's, or this computer's arrival times (the phone's stood
    // still). Arrival times jitter: two frames can come closer than ffmpeg's guessed frame rate allows,
    // which it reports as "non monotonically increasing dts" while it decodes every frame.
    enum class Times { Phone, Arrival };

    // ffprobe and GStreamer read the file as an H.264 video of this size with at least `min_frames`
    // frames and a 48 kHz stereo sound track, ffmpeg decodes it without a complaint, and the two readers
    // agree on its duration. Answers ffprobe's description.
    static nlohmann::json expect_plays(const std::filesystem::path& path, int width, int height, int min_frames,
                                       Sound sound_check = Sound::LastsAsLongAsTheVideo, Times times = Times::Phone)
    {
        SCOPED_TRACE(path.string());
        auto info = movie_check::probe(path);
        EXPECT_TRUE(info.is_object()) << "ffprobe could not read it";
        if (!info.is_object() || info["streams"].size() != 2) {
            ADD_FAILURE() << "the session had sound, so the file has a video and a sound track: " << info.dump();
            return info;
        }
        const auto& video = info["streams"][0];
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(video["width"], width);
        EXPECT_EQ(video["height"], height);
        EXPECT_GE(std::stoi(video["nb_read_frames"].get<std::string>()), min_frames);
        const auto& sound = info["streams"][1];
        EXPECT_EQ(sound["codec_name"], "pcm_s16le");
        EXPECT_EQ(sound["sample_rate"], "48000");
        EXPECT_EQ(sound["channels"], 2);
        const double video_s = std::stod(video["duration"].get<std::string>());
        const double sound_s = std::stod(sound["duration"].get<std::string>());
        // The fake phone's video and sound clocks run together, and each stream arrives every 33 or 20 ms.
        if (sound_check == Sound::LastsAsLongAsTheVideo) EXPECT_NEAR(sound_s, video_s, 0.3);
        const auto complaints = movie_check::decode_complaints(path);
        if (times == Times::Phone) EXPECT_EQ(complaints, "");
        else EXPECT_EQ(complaints.find("ffmpeg failed"), std::string::npos) << complaints;
        const auto discovered = movie_check::discover(path);
        EXPECT_TRUE(discovered.ok) << "GStreamer could not discover it: " << discovered.text;
        EXPECT_EQ(discovered.video_codec, "H.264");
        EXPECT_EQ(discovered.width, width);
        EXPECT_EQ(discovered.height, height);
        // GStreamer skips a track shorter than a fifth of the movie, as a preview.
        if (sound_check == Sound::LastsAsLongAsTheVideo) {
            EXPECT_TRUE(discovered.audio);
            EXPECT_EQ(discovered.sample_rate, 48000);
            EXPECT_EQ(discovered.channels, 2);
        }
        EXPECT_NEAR(discovered.duration_s, std::max(video_s, sound_s), 0.05);
        return info;
    }

    // Records on the folder `name` of the home folder until its disk is full, the picture's size changing
    // after 300 frames or not: the recording ends with the system's text, and every file left is listed,
    // the one finished at a change of size and the one cut back when the disk filled, and each plays with
    // its sound as long as its picture.
    static void expect_full_disk_ends_the_recording(const std::string& name, const std::string& serial,
                                                    bool size_changes)
    {
        use_videos_folder(name);
        json::Json scenario = {{"fps", 240}, {"loop", true}};
        if (size_changes) scenario["config_change_after"] = 300;
        phone->set_server_scenario(serial, scenario);
        auto result = app->eval(record_script(serial, "Full", 3, 20000), 90s);
        ASSERT_TRUE(result.ok) << result.value.dump() << "\n" << app->stderr_text();
        ASSERT_EQ(result.value["stopped"].size(), 1u) << result.value.dump();
        const auto& event = result.value["stopped"][0];
        EXPECT_EQ(event["error"], "No space left on device (os error 28)");
        EXPECT_EQ(result.value["stop"], nullptr) << "the page's later stop finds nothing armed";
        const auto folder = desktop->home() / name / "Velacast";
        std::vector<std::string> listed, left;
        for (const auto& path : event["paths"]) listed.push_back(path.get<std::string>());
        for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().string());
        std::ranges::sort(left);
        auto sorted = listed;
        std::ranges::sort(sorted);
        EXPECT_EQ(sorted, left);
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed[0], (folder / "Full.mov").string());
        expect_plays(folder / "Full.mov", 320, 240, 30);
        if (listed.size() > 1) expect_plays(listed[1], 640, 360, 1);
    }

    // The bytes the fake phone received on `serial`'s control connection.
    static std::string control_bytes(const std::string& serial)
    {
        std::ifstream in(phone->state_dir() / ("control-" + serial + ".bin"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(Recording, RecordsOnePlayableMovie)
{
    use_videos_folder("Videos");
    phone->set_server_scenario("REC0001", {{"fps", 30}, {"loop", true}});
    auto result = record("REC0001", "Trip: day 1", 5, 75);
    ASSERT_TRUE(result.is_object());
    const auto file = desktop->home() / "Videos" / "Velacast" / "Trip_ day 1.mov";
    EXPECT_EQ(result["started"], nullptr);
    EXPECT_EQ(result["again"], "error: Already recording.");
    EXPECT_EQ(result["stop"], nullptr);
    EXPECT_EQ(result["stopAgain"], nullptr);
    ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stopped"][0], json::Value({{"serial", "REC0001"}, {"paths", {file.string()}}, {"error", nullptr}}));
    expect_plays(file, 320, 240, 30);
    EXPECT_EQ(control_bytes("REC0001"), "\x11") << "the recording asked the phone for a key frame (reset video), once";
}

TEST_F(Recording, UnknownSerialStillMakesTheFolder)
{
    use_videos_folder("Elsewhere");
    auto result = app->invoke("start_recording", R"({serial: "NOPE", name: "x"})");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "NOPE is not connected");
    EXPECT_TRUE(std::filesystem::is_directory(desktop->home() / "Elsewhere" / "Velacast"));
    std::filesystem::remove(desktop->home() / ".config" / "user-dirs.dirs");
    result = app->invoke("start_recording", R"({serial: "NOPE", name: "x"})");
    EXPECT_EQ(result.value, "unknown path");
}

TEST_F(Recording, ChangeOfVideoSizeGivesTwoPlayableFiles)
{
    use_videos_folder("Videos");
    phone->set_server_scenario("REC0002", {{"fps", 30}, {"loop", true}, {"config_change_after", 90}});
    auto result = record("REC0002", "Turn", 3, 140);
    ASSERT_TRUE(result.is_object());
    const auto folder = desktop->home() / "Videos" / "Velacast";
    ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stopped"][0]["paths"], json::Value({(folder / "Turn.mov").string(), (folder / "Turn (2).mov").string()}));
    EXPECT_EQ(result["stopped"][0]["error"], nullptr);
    expect_plays(folder / "Turn.mov", 320, 240, 30);
    expect_plays(folder / "Turn (2).mov", 640, 360, 30);
}

using test_support::SmallDisk;

TEST_F(Recording, FullDiskEndsTheRecordingWithItsText)
{
    // The writer's buffer holds 1 MiB, so the disk fills once that much has come after the first file:
    // a few seconds of the larger stream at 240 frames/s.
    SmallDisk disk(desktop->home() / "Small", "768k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    expect_full_disk_ends_the_recording("Small", "REC0003", true);
}

TEST_F(Recording, FullCopyOnWriteDiskEndsTheRecordingWithItsText)
{
    // btrfs, with 3 MB free: it writes even an overwrite to new blocks and frees whole extents only. The
    // one file is the one that filled the disk.
    SmallDisk disk(desktop->home() / "Btrfs", "256m", SmallDisk::Kind::Btrfs);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a btrfs image here: " << disk.error();
    disk.fill(3'000'000);
    expect_full_disk_ends_the_recording("Btrfs", "REC0008", false);
}

// A limit on the size of the program's files (a shell's ulimit -f; the largest file of a FAT32 disk
// works alike): the write past it fails, and the recording ends as on a full disk, with the system's
// text and its file cut back to play. The program goes on, and the next recording, without the limit,
// plays.
TEST_F(Recording, AFileSizeLimitEndsTheRecordingWithItsTextAndTheProgramGoesOn)
{
    use_videos_folder("Videos");
    const auto folder = desktop->home() / "Videos" / "Velacast";
    phone->set_server_scenario("LIMIT01", {{"fps", 240}, {"loop", true}});
    rlimit unlimited{};
    ASSERT_EQ(::prlimit(app->pid(), RLIMIT_FSIZE, nullptr, &unlimited), 0) << std::strerror(errno);
    rlimit limit = unlimited;
    limit.rlim_cur = 3'000'000;
    ASSERT_EQ(::prlimit(app->pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    auto result = record("LIMIT01", "Limit", 3, 20000);
    ASSERT_TRUE(app->running()) << "the program ended: " << app->stderr_text();
    ASSERT_EQ(::prlimit(app->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0) << std::strerror(errno);
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stopped"][0], json::Value({{"serial", "LIMIT01"},
                                                 {"paths", {(folder / "Limit.mov").string()}},
                                                 {"error", "File too large (os error 27)"}}));
    EXPECT_LE(std::filesystem::file_size(folder / "Limit.mov"), 3'000'000u);
    expect_plays(folder / "Limit.mov", 320, 240, 30);

    result = record("LIMIT01", "Again", 3, 60);
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stopped"][0]["paths"], json::Value({(folder / "Again.mov").string()}));
    EXPECT_EQ(result["stopped"][0]["error"], nullptr);
    expect_plays(folder / "Again.mov", 320, 240, 30);
}

// Streams whose clocks misbehave still give one playable movie whose sound lasts as long as its video,
// of a size that fits the time recorded.
TEST_F(Recording, OddTimestampsStillGivePlayableMovies)
{
    use_videos_folder("Videos");
    const auto folder = desktop->home() / "Videos" / "Velacast";
    auto jump = [](std::int64_t packet, std::int64_t by) { return json::Json::array({json::Json::array({packet, by})}); };
    struct Row {
        const char* name;
        const char* serial;
        json::Json scenario;
        Times times = Times::Phone;
    } rows[] = {
        {"the sound's clock jumps 2^59 us ahead", "ODD0001", {{"audio_pts_jumps", jump(75, std::int64_t{1} << 59)}}},
        {"the video's clock goes back 2 s", "ODD0002", {{"video_pts_jumps", jump(75, -2'000'000)}}},
        {"every video time is 0", "ODD0003", {{"video_pts_constant", 0}}, Times::Arrival},
        {"every sound time is the same", "ODD0004", {{"audio_pts_constant", 5'000'000}}},
        {"one video time 1 h early", "ODD0005",
         {{"video_pts_jumps", json::Json::array({json::Json::array({75, -3'600'000'000ll}), json::Json::array({76, 3'600'000'000ll})})}},
         Times::Arrival},
        {"both clocks jump 10 s ahead together", "ODD0006",
         {{"video_pts_jumps", jump(75, 10'000'000)}, {"audio_pts_jumps", jump(125, 10'000'000)}}, Times::Arrival},
        {"the video's clock runs 10 minutes a frame", "ODD0007", {{"video_pts_step", 600'000'000}}, Times::Arrival},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.scenario["fps"] = 30;
        row.scenario["loop"] = true;
        phone->set_server_scenario(row.serial, row.scenario);
        auto result = record(row.serial, row.serial, 5, 90);
        ASSERT_TRUE(result.is_object());
        const auto file = folder / (std::string(row.serial) + ".mov");
        ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
        EXPECT_EQ(result["stopped"][0], json::Value({{"serial", row.serial}, {"paths", {file.string()}}, {"error", nullptr}}));
        const auto info = expect_plays(file, 320, 240, 60, Sound::LastsAsLongAsTheVideo, row.times);
        // 8 Mb/s at most for the video, 1.5 Mb/s of sound: a few seconds take well under 5 MB.
        EXPECT_LT(std::filesystem::file_size(file), 5'000'000u);
        if (info.is_object()) EXPECT_LT(std::stod(info["format"]["duration"].get<std::string>()), 10.0);
    }
}

// The times (seconds from the movie's start) of the frames that ffmpeg decodes as white among dark ones:
// the first of each run of bright frames.
std::vector<double> flash_times(const std::filesystem::path& movie)
{
    auto out = movie_check::run("ffmpeg -nostdin -v error -i " + movie_check::quoted(movie) +
                                " -map 0:v:0 -vf 'signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-' -f null -");
    std::vector<double> flashes;
    std::istringstream lines(out.text);
    double at = -1;
    bool bright_before = false;
    for (std::string line; std::getline(lines, line);) {
        if (auto time = line.find("pts_time:"); time != std::string::npos) at = std::stod(line.substr(time + 9));
        if (auto brightness = line.find("YAVG="); brightness != std::string::npos) {
            const bool bright = std::stod(line.substr(brightness + 5)) > 128;
            if (bright && !bright_before) flashes.push_back(at);
            bright_before = bright;
        }
    }
    return flashes;
}

// The movie's sound as ffmpeg decodes it: the left channel's 16-bit samples at 48 kHz from its start.
std::vector<std::int16_t> sound_samples(const std::filesystem::path& movie)
{
    const auto raw = std::filesystem::path(movie).replace_extension(".left.raw");
    movie_check::run("ffmpeg -nostdin -v error -y -i " + movie_check::quoted(movie) +
                     " -map 0:a:0 -af 'pan=mono|c0=c0' -f s16le -acodec pcm_s16le " + movie_check::quoted(raw));
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The onsets (seconds) of the beeps, the samples louder than the fake phone's usual tone ever is, each
// after at least 0.5 s without one.
std::vector<double> beep_times(const std::vector<std::int16_t>& samples)
{
    std::vector<double> beeps;
    std::optional<std::size_t> last_loud;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < 16000) continue;
        if (!last_loud || i - *last_loud > 24000) beeps.push_back(i / 48000.0);
        last_loud = i;
    }
    return beeps;
}

// The phone's picture reaches the computer 400 ms after its sound of the same moment, as a large key
// frame that the phone's encoder held does. The stream flashes white at its key frames, where the sound
// beeps, so every recording starts at a flash: its sound starts at once, with the beep at the flash.
TEST_F(Recording, AFileThatStartsAtALateKeyFrameHasItsSoundFromTheStart)
{
    use_videos_folder("Videos");
    const auto folder = desktop->home() / "Videos" / "Velacast";
    phone->set_server_scenario("LATE001", {{"fixture", "flash_320x240.h264"}, {"fps", 30}, {"loop", true},
                                           {"video_delay", 0.4}, {"beep_every", 2}});
    for (int take = 1; take <= 3; ++take) {
        SCOPED_TRACE("recording " + std::to_string(take));
        const std::string name = "Late " + std::to_string(take);
        auto result = record("LATE001", name, 5, 120);
        ASSERT_TRUE(result.is_object());
        const auto file = folder / (name + ".mov");
        ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
        EXPECT_EQ(result["stopped"][0], json::Value({{"serial", "LATE001"}, {"paths", {file.string()}}, {"error", nullptr}}));
        // The sound goes on as far as it came before the stop: the 400 ms further than the picture.
        const auto info = expect_plays(file, 320, 240, 20, Sound::OwnClock);
        if (info.is_object() && info["streams"].size() == 2)
            EXPECT_NEAR(std::stod(info["streams"][1]["duration"].get<std::string>()) -
                            std::stod(info["streams"][0]["duration"].get<std::string>()), 0.4, 0.15);

        const auto flashes = flash_times(file);
        const auto samples = sound_samples(file);
        const auto beeps = beep_times(samples);
        ASSERT_FALSE(flashes.empty()) << "ffmpeg shows no flash";
        EXPECT_NEAR(flashes[0], 0.0, 0.001) << "the file starts at its key frame, the flash";
        ASSERT_GE(samples.size(), 4800u);
        int loudest = 0;
        for (std::size_t i = 0; i < 480; ++i) loudest = std::max(loudest, std::abs(int(samples[i])));
        EXPECT_GT(loudest, 1000) << "the file's first 10 ms are silent";
        std::size_t silent = 0;
        while (silent < samples.size() && samples[silent] == 0) ++silent;
        EXPECT_LT(silent, 48u) << "the sound starts after " << silent / 48.0 << " ms of silence";
        ASSERT_FALSE(beeps.empty()) << "no beep in the file";
        EXPECT_NEAR(beeps[0], flashes[0], 0.040) << "the first beep is not at the first flash";
        for (std::size_t i = 1; i < flashes.size() && i < beeps.size(); ++i)
            EXPECT_NEAR(beeps[i], flashes[i], 0.040) << "flash " << i;
    }
}

TEST_F(Recording, ParameterSetsComeFromKeyFramesOrTheRecordingSaysThereAreNone)
{
    use_videos_folder("Videos");
    const auto folder = desktop->home() / "Videos" / "Velacast";
    phone->set_server_scenario("SETS001", {{"fps", 30}, {"loop", true}, {"parameter_sets", "in_band"}});
    auto result = record("SETS001", "In band", 5, 75);
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stopped"][0]["paths"], json::Value({(folder / "In band.mov").string()}));
    EXPECT_EQ(result["stopped"][0]["error"], nullptr);
    expect_plays(folder / "In band.mov", 320, 240, 30);

    phone->set_server_scenario("SETS002", {{"fps", 30}, {"loop", true}, {"parameter_sets", "none"}});
    result = record("SETS002", "Nothing", 5, 75);
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["stopped"].size(), 1u) << result.dump();
    EXPECT_EQ(result["stopped"][0], json::Value({{"serial", "SETS002"}, {"paths", json::Value::array()},
                                                 {"error", "the video stream has no SPS/PPS"}}));
    EXPECT_FALSE(std::filesystem::exists(folder / "Nothing.mov"));
}

}  // namespace
