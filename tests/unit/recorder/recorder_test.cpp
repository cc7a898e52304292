// The recording lifecycle over real files: arming, file switches at key frames after a configuration
// change, sound into the open file, stops and failures, each reported once with `recording-stopped`.

#include "golden.hpp"
#include "recorder/recorder.hpp"
#include "recorder/session_recording.hpp"
#include "support/app_doubles.hpp"

#include "file_size_limit.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace recorder {
namespace {

using recorder_test::golden;
using Paths = std::vector<std::filesystem::path>;

// config_a and config_b differ in their bytes, so sending one after the other counts as a changed
// configuration. key_frame and delta_frame are the payloads the tests reuse.
const Bytes config_a = golden("00000001 6742c01e 00000001 68ce3c80");
const Bytes config_b = golden("00000001 6742c028 00000001 68ce3c80");
const Bytes key_frame = golden("000001 65 8888");
const Bytes delta_frame = golden("000001 41 9999");
// OR-ing this bit into a video time stamp marks the packet as a key frame for record_video_packet;
// the helpers below add it only when `key` is set.
constexpr std::uint64_t key_bit = std::uint64_t{1} << 61;
constexpr VideoSize size{320, 240};

// Each test owns one Recorder and one RecordingAppLink that collects the events it sends. The
// helpers drive both under serial "SER1", and the expected `recording-stopped` payloads are
// rebuilt here for comparison.
class RecorderTest : public recorder_test::TempFolderTest {
protected:
    void arm(bool with_sound = false)
    {
        // Arming fails when a recording is already armed, so this assert also checks that the
        // fixture starts unarmed.
        ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "Trip", .with_sound = with_sound}));
    }
    void video(std::uint64_t pts, bool key, const Bytes& config, const Bytes& payload)
    {
        record_video_packet(recorder, pts | (key ? key_bit : 0), payload, config, size, app, "SER1");
    }
    void sound(std::uint64_t pts, std::size_t frames)
    {
        // The bytes come to frames * 4, so sound(pts, 480) sends 1920 bytes. The sound tests below
        // count the same 4 bytes per frame.
        record_sound_packet(recorder, pts, Bytes(frames * 4, 3), app, "SER1");
    }
    void sound_at(std::uint64_t pts, std::uint64_t arrival)
    {
        // Takes an explicit arrival time. The packet always holds 960 frames, which is 20 ms at
        // the 48 frames per millisecond the sound tests reckon with.
        record_sound_packet(recorder, pts, Bytes(960 * 4, 3), app, "SER1", arrival);
    }
    void stop() { session_stop_recording(recorder, app, "SER1"); }

    std::vector<test_support::Event> stopped_events()
    {
        std::vector<test_support::Event> stopped;
        for (auto& event : app.events())
            if (event.name == "recording-stopped") stopped.push_back(event);
        return stopped;
    }
    json::Json paths_json(const Paths& paths)
    {
        json::Json out = json::Json::array();
        for (const auto& path : paths) out.push_back(path.string());
        return out;
    }
    // Fails the test unless exactly one `recording-stopped` event was sent. With none it returns
    // "", so the caller's comparison fails as well.
    std::string only_event()
    {
        auto events = stopped_events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? "" : events[0].payload.dump();
    }
    // Builds the payload expected in `recording-stopped`: the serial, the files in order, and the
    // error text or null. Tests compare the dumped text, not the fields.
    std::string event_text(const Paths& paths, std::optional<std::string> error)
    {
        json::Json payload = json::Json::object();
        payload["serial"] = "SER1";
        payload["paths"] = paths_json(paths);
        payload["error"] = error ? json::Json(*error) : json::Json(nullptr);
        return payload.dump();
    }

    Recorder recorder;
    test_support::RecordingAppLink app;
};

// Without arm(), neither a key frame nor a stop leaves a file or an event.
TEST_F(RecorderTest, NothingIsRecordedOrReportedWhenNotArmed)
{
    video(0, true, config_a, key_frame);
    stop();
    EXPECT_TRUE(stopped_events().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(RecorderTest, SecondArmLeavesTheFirstRecordingAlone)
{
    arm();
    video(1000, true, config_a, key_frame);
    // A second arm while armed answers false and does not replace the first base path. The delta
    // frame still goes into Trip.mov.
    EXPECT_FALSE(recorder.arm(RecordingSession{.base_path = folder / "Other"}));
    video(34333, false, config_a, delta_frame);
    stop();
    EXPECT_EQ(only_event(), event_text({folder / "Trip.mov"}, std::nullopt));
}

// A delta frame alone never opens a file, so the stop reports an empty path list. The second stop
// shows the recording was disarmed by the first.
TEST_F(RecorderTest, StopBeforeAnyKeyFrameReportsNoFile)
{
    arm();
    video(0, false, config_a, delta_frame);
    stop();
    EXPECT_EQ(only_event(), event_text({}, std::nullopt));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    stop();
    EXPECT_EQ(stopped_events().size(), 1u) << "a second stop finds nothing armed";
}

TEST_F(RecorderTest, ChangedConfigurationStartsTheNextFileAtTheNextKeyFrame)
{
    // The existing file takes the plain name of the second file, so that file is made on its
    // second attempt as "Trip (2-2).mov".
    std::ofstream(folder / "Trip (2).mov") << "already there";
    arm();
    video(1000, true, config_a, key_frame);
    // The configuration is compared by content: a fresh copy of config_a is not a change.
    video(2000, false, Bytes(config_a), delta_frame);  // equal bytes: same file
    video(3000, true, Bytes(config_a), key_frame);
    video(4000, false, config_b, delta_frame);  // changed, but not a key frame: still the first file
    video(5000, true, config_b, key_frame);
    // The switch back to config_a at a key frame opens "Trip (3).mov". This payload gives that
    // file no sample.
    video(6000, true, config_a, golden("000001 09f0 000001 6742c01e 000001 68ce3c80"));  // opens, no sample
    stop();
    EXPECT_EQ(only_event(), event_text({folder / "Trip.mov", folder / "Trip (2-2).mov", folder / "Trip (3).mov"},
                                       std::nullopt));
    // The first file holds four samples of 7 bytes; the third none.
    auto size_of_mdat = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        Bytes head(36);
        in.read(reinterpret_cast<char*>(head.data()), 36);
        // Reads the 8-byte big-endian size field at offset 28 of the file head. Each expectation
        // is a fixed 16 plus 7 per sample: four samples in the first file (times 1000 to 4000),
        // one in the second, none in the third.
        return recorder_test::be_field(head, 28, 8);
    };
    EXPECT_EQ(size_of_mdat(folder / "Trip.mov"), 16u + 4 * 7);
    EXPECT_EQ(size_of_mdat(folder / "Trip (2-2).mov"), 16u + 7);
    EXPECT_EQ(size_of_mdat(folder / "Trip (3).mov"), 16u);
}

// Sound stamped before the first key frame is dropped, and a file opened without sound gets no
// sound track at all.
TEST_F(RecorderTest, SoundGoesOnlyIntoAnOpenFileWithSound)
{
    arm(true);
    sound(0, 480);  // before the first file
    video(20'000, true, config_a, key_frame);
    // The 960 frames are 20 ms starting 10 ms before the key frame at 20 ms, so only the later 480
    // frames are kept. With the 480 of the next packet, that makes 960 in two chunks.
    sound(10'000, 960);  // half before the start
    sound(30'000, 480);
    auto recording = recorder.take();
    ASSERT_TRUE(recording && recording->current_file && recording->current_file->sound_track);
    const auto& track = *recording->current_file->sound_track;
    EXPECT_EQ(track.total_frames, 960u);
    ASSERT_EQ(track.chunks.size(), 2u);
    EXPECT_EQ(track.chunks[0].frame_count, 480u);
    // The key frame's 7-byte sample starts at offset 36, so the first sound chunk follows it at
    // 43.
    EXPECT_EQ(track.chunks[0].file_offset, 36u + 7);

    // take() handed over the previous recording, which is why arming again succeeds here.
    ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "Mute", .with_sound = false}));
    video(20'000, true, config_a, key_frame);
    sound(30'000, 480);
    recording = recorder.take();
    ASSERT_TRUE(recording && recording->current_file);
    EXPECT_FALSE(recording->current_file->sound_track);
    // Sound is ignored here: the write position has moved only past the key frame's sample.
    EXPECT_EQ(recording->current_file->write_pos, 36u + 7);
}

TEST_F(RecorderTest, UncreatableFileEndsTheRecordingWithTheSystemText)
{
    // The missing parent folder makes file creation fail on the first key frame. The event carries
    // no path and the system's error text.
    ASSERT_TRUE(recorder.arm(RecordingSession{.base_path = folder / "gone" / "Trip"}));
    video(1000, true, config_a, key_frame);
    EXPECT_EQ(only_event(), event_text({}, "No such file or directory (os error 2)"));
}

using recorder_test::FileSizeLimit;

TEST_F(RecorderTest, WriteErrorEndsTheRecordingWithItsTextAndKeepsTheFileUpToIt)
{
    // Caps the size of files this process writes, so the write of the large frame fails with
    // EFBIG.
    FileSizeLimit limit(64 * 1024);  // as a file system's largest file
    arm(true);
    video(1000, true, config_a, key_frame);
    Bytes huge = golden("000001 41");
    // Being larger than the writer's buffer, this frame is written to the file directly and runs
    // past the 64 KiB limit.
    huge.resize(movie_writer_buffer_size + 10, 0x55);  // goes straight to the file, past the limit
    video(2000, false, config_a, huge);
    // Finalizing cannot write past the limit either: the file is cut back to the key frame, and its
    // moov goes over the part of the huge frame that did reach the file.
    EXPECT_EQ(only_event(), event_text({folder / "Trip.mov"}, "File too large (os error 27)"));
    std::ifstream in(folder / "Trip.mov", std::ios::binary);
    Bytes head(51);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(head.data()), 51));
    // The mdat size covers only the key frame: 16 + 7.
    EXPECT_EQ(recorder_test::be_field(head, 28, 8), 16u + 7) << "the mdat holds the key frame";
    // The moov box starts at 36 + 7 = 43 right after the key frame sample, so its 4-byte type sits
    // at bytes 47 to 51.
    EXPECT_EQ(std::string(head.begin() + 47, head.begin() + 51), "moov");
    // After the failure, the recording is over: neither sound nor a stop sends a second event.
    sound(3000, 480);
    stop();
    EXPECT_EQ(stopped_events().size(), 1u);
}

TEST_F(RecorderTest, ParameterSetsComeFromTheKeyFrameWhenNoConfigurationHasThem)
{
    const Bytes in_band_a = golden("00000001 6742c01e 00000001 68ce3c80 00000001 65 8888");
    const Bytes in_band_b = golden("00000001 6742c028 00000001 68ce3c80 00000001 65 8888");
    // Each row lists pairs of (configuration, key frame). Each pair is sent as a key frame
    // followed by a delta frame under the same configuration, then the resulting files and error
    // text are compared.
    struct Row {
        const char* name;
        std::vector<std::pair<Bytes, Bytes>> key_frames;  // latest configuration, key frame
        std::vector<std::string> files;
        std::optional<std::string> error;
    } rows[] = {
        {"no configuration packet: the key frames' own, a change of them starts the next file",
         {{{}, in_band_a}, {{}, in_band_a}, {{}, in_band_b}}, {"Trip.mov", "Trip (2).mov"}, std::nullopt},
        {"a configuration without them", {{golden("000001 09f0"), in_band_a}}, {"Trip.mov"}, std::nullopt},
        {"none anywhere ends the recording with a text", {{{}, key_frame}}, {}, "the video stream has no SPS/PPS"},
        {"sets only in the first key frame: the later ones keep the file's",
         {{{}, in_band_a}, {{}, key_frame}, {{}, key_frame}}, {"Trip.mov"}, std::nullopt},
        {"a configuration that lost its PPS keeps the file's",
         {{config_a, key_frame}, {golden("000001 6742c01e"), key_frame}}, {"Trip.mov"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts with an empty folder, a new Recorder and a new event log, so file names
        // restart at Trip.mov.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Recorder fresh;
        test_support::RecordingAppLink events;
        ASSERT_TRUE(fresh.arm(RecordingSession{.base_path = folder / "Trip"}));
        std::uint64_t pts = 0;
        for (const auto& [config, frame] : row.key_frames) {
            // Time stamps go up by 1000 per packet: key frames at 1000, 3000, 5000 and delta
            // frames between them.
            record_video_packet(fresh, (pts += 1000) | key_bit, frame, config, size, events, "SER1");
            record_video_packet(fresh, (pts += 1000), delta_frame, config, size, events, "SER1");
        }
        session_stop_recording(fresh, events, "SER1");
        Paths paths;
        for (const auto& file : row.files) paths.push_back(folder / file);
        ASSERT_EQ(events.events().size(), 1u);
        EXPECT_EQ(events.events()[0].payload.dump(), event_text(paths, row.error));
        // Each reported file must hold more than the 36 bytes that come before the first sample.
        for (const auto& path : paths) EXPECT_GT(std::filesystem::file_size(path), 36u);
    }
}

TEST_F(RecorderTest, ALateSoundPacketMovesNothingNowOrInTheNextRecording)
{
    // Sound every 20 ms that arrives 5 ms after its time; one packet is stamped 80 ms late.
    auto sound_from = [&](std::uint64_t from, int packets, int late) {
        // Packet i is stamped 20 ms after packet i-1 and arrives 5 ms after its stamp. Only the
        // packet numbered `late` has 80 ms added to its stamp, and -1 makes none late.
        for (int i = 0; i < packets; ++i) {
            const std::uint64_t pts = from + i * 20'000;
            record_sound_packet(recorder, pts + (i == late ? 80'000 : 0), Bytes(960 * 4, 3), app, "SER1", pts + 5'000);
        }
    };
    auto expect_only_sound = [&](int packets) {
        auto recording = recorder.take();
        ASSERT_TRUE(recording && recording->current_file && recording->current_file->sound_track);
        const auto& track = *recording->current_file->sound_track;
        // A late stamp must not make the recorder insert silence or shift later packets. Every
        // chunk stays a whole 960-frame packet and the total is exactly packets * 960.
        EXPECT_EQ(track.total_frames, packets * 960u) << "no silence";
        for (const auto& chunk : track.chunks) EXPECT_EQ(chunk.frame_count, 960u);
    };
    arm(true);
    record_video_packet(recorder, 0 | key_bit, key_frame, config_a, size, app, "SER1", 5'000);
    sound_from(0, 50, 10);
    expect_only_sound(50);
    // The earlier take() left nothing armed. The second recording starts at 3 s and must not
    // inherit any offset from the late packet of the first.
    arm(true);  // 3 s later
    record_video_packet(recorder, 3'000'000 | key_bit, key_frame, config_a, size, app, "SER1", 3'005'000);
    sound_from(3'000'000, 10, -1);
    expect_only_sound(10);
}

TEST_F(RecorderTest, TheFirstSoundOfAFileSitsAtItsOwnTime)
{
    // The key frame that opens the file is stamped `key` and arrives `video_delay` later; 20 ms sound
    // packets stamped from `first_sound` after it until 300 ms after its arrival each arrive 10 ms after
    // their end; the video thread and the sound thread in arrival order. With `still_video`, a frame
    // stamped as the key frame came first, as from a phone whose video times stand still.
    constexpr std::uint64_t key = 5'000'000;
    // first_chunk is the expected frame count of the first sound chunk. At 48 frames per ms, 30 ms
    // of silence is 1440 and 10 ms cut off a 960-frame packet leaves 480.
    struct Row {
        const char* name;
        std::int64_t video_delay;
        std::int64_t first_sound;
        std::optional<std::uint32_t> first_chunk;  // frames: of the silence before the sound, or of the first
                                                   // packet; none: as if no sound came before the key frame
        bool still_video = false;
    } rows[] = {
        {"sound from 30 ms after the start gets exactly 30 ms of silence first", 10'000, 30'000, 1440},
        {"sound from 40 ms after the start gets exactly 40 ms of silence first", 10'000, 40'000, 1920},
        {"sound that came before a key frame 400 ms behind it goes in from the start", 400'000, -200'000, 960},
        {"sound stamped 10 ms before the start loses those 10 ms", 400'000, -10'000, 480},
        {"of 3 s of sound before a key frame 900 ms behind it, what belongs goes in", 900'000, -3'000'000, 960},
        {"kept sound from 100 ms after the start gets exactly 100 ms of silence first", 400'000, 100'000, 4800},
        {"sound that came more than 1 s before its video is of a clock of its own", 1'200'000, -200'000, std::nullopt},
        {"sound before a key frame whose video stood still stays out", 400'000, -200'000, std::nullopt, true},
    };
    // Runs the row, leaving out the sound that arrives before the key frame when `only_after`; answers
    // the chunks' frame counts and the frames of the packets sent.
    auto record = [&](const Row& row, bool only_after) {
        arm(true);
        if (row.still_video)
            record_video_packet(recorder, key, delta_frame, config_a, size, app, "SER1", key + row.video_delay - 30'000);
        const std::uint64_t key_arrival = key + row.video_delay;
        bool keyed = false;
        std::uint64_t sent = 0;
        // Sound runs until at least 700 ms, or 300 ms past the key frame's arrival when that is
        // later.
        for (std::int64_t at = row.first_sound; at < std::max<std::int64_t>(700'000, row.video_delay + 300'000); at += 20'000) {
            // A packet stamped at `at` ends at at + 20 ms and arrives 10 ms after that, hence the
            // 30 ms.
            const std::uint64_t arrival = key + at + 30'000;
            // The key frame is delivered just before the first sound packet that arrives after it,
            // keeping both threads in arrival order.
            if (!keyed && arrival > key_arrival) {
                record_video_packet(recorder, key | key_bit, key_frame, config_a, size, app, "SER1", key_arrival);
                keyed = true;
            }
            if (only_after && !keyed) continue;
            record_sound_packet(recorder, key + at, Bytes(960 * 4, 3), app, "SER1", arrival);
            sent += 960;
        }
        std::vector<std::uint32_t> chunks;
        auto recording = recorder.take();
        EXPECT_TRUE(recording && recording->current_file && recording->current_file->sound_track);
        if (recording && recording->current_file && recording->current_file->sound_track)
            for (const auto& chunk : recording->current_file->sound_track->chunks) chunks.push_back(chunk.frame_count);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return std::pair{chunks, sent};
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [chunks, sent] = record(row, false);
        ASSERT_FALSE(chunks.empty());
        // For rows without first_chunk, the same row is run again with no sound before the key
        // frame. Equal chunks show that this sound was left out.
        if (!row.first_chunk) {
            EXPECT_EQ(chunks, record(row, true).first);
            continue;
        }
        EXPECT_EQ(chunks[0], *row.first_chunk);
        // Every frame sent from the start on, and silence only for the time before the first.
        const std::uint64_t from_start = row.first_sound < 0 ? sent - static_cast<std::uint64_t>(-row.first_sound) * 48 / 1000 : sent;
        std::uint64_t total = 0;
        for (auto frames : chunks) total += frames;
        // Only sound starting after the key frame adds silence: for first_sound 30000, that is
        // 1440 frames on top of what was sent.
        EXPECT_EQ(total, from_start + (row.first_sound > 0 ? static_cast<std::uint64_t>(row.first_sound) * 48 / 1000 : 0));
    }
}

TEST_F(RecorderTest, AJumpOfThePhonesSoundClockIsNotFilled)
{
    // A silence fill of the 2^59 µs jump would hit this limit and end the recording with an error,
    // which the expected null error rules out.
    FileSizeLimit limit(8 * 1024 * 1024);  // a fill of the jump ends the recording instead of the disk
    arm(true);
    record_video_packet(recorder, 0 | key_bit, key_frame, config_a, size, app, "SER1", 0);
    sound_at(0, 0);
    // The stamp jumps by 2^59 while its arrival is only 20 ms after the first packet.
    sound_at(std::uint64_t{1} << 59, 20'000);
    sound_at((std::uint64_t{1} << 59) + 20'000, 40'000);
    sound_at((std::uint64_t{1} << 59) + 2'040'000, 2'060'000);  // 2 s without sound, and 2 s passed here
    stop();
    EXPECT_EQ(only_event(), event_text({folder / "Trip.mov"}, std::nullopt));
    // The file stays far smaller than any fill of the jump itself would make it.
    EXPECT_LT(std::filesystem::file_size(folder / "Trip.mov"), 2'000'000u);
}

}  // namespace
}  // namespace recorder

namespace recorder {
namespace {

TEST_F(RecorderTest, FilesAreNewWhateverIsThereAlready)
{
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Row {
        const char* name;
        // Each row puts something named Trip.mov in the way before the recording. The recorder
        // must always make a new file, "Trip (1-2).mov", without writing through or replacing what
        // is there.
        std::function<void(const std::filesystem::path&)> prepare;  // makes Trip.mov in the folder
    } rows[] = {
        {"a file", [](const auto& at) { std::ofstream(at) << "keep"; }},
        {"a folder", [](const auto& at) { std::filesystem::create_directory(at); }},
        {"a link to nowhere", [&](const auto& at) { std::filesystem::create_symlink(folder / "target.mov", at); }},
        {"a link to a file", [&](const auto& at) {
             std::ofstream(folder / "target.mov") << "keep";
             std::filesystem::create_symlink(folder / "target.mov", at);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        row.prepare(folder / "Trip.mov");
        Recorder fresh;
        test_support::RecordingAppLink events;
        ASSERT_TRUE(fresh.arm(RecordingSession{.base_path = folder / "Trip"}));
        record_video_packet(fresh, 1000 | key_bit, key_frame, config_a, size, events, "SER1");
        session_stop_recording(fresh, events, "SER1");
        ASSERT_EQ(events.events().size(), 1u);
        EXPECT_EQ(events.events()[0].payload.dump(), event_text({folder / "Trip (1-2).mov"}, std::nullopt));
        // When a target file exists, it must still hold "keep". Otherwise Trip.mov must not be a
        // link that now resolves, which would mean a target was created through it.
        if (std::filesystem::exists(folder / "target.mov")) EXPECT_EQ(read(folder / "target.mov"), "keep");
        else EXPECT_FALSE(std::filesystem::is_symlink(folder / "Trip.mov") && std::filesystem::exists(folder / "Trip.mov"));
        // A plain file that was in the way keeps its own content.
        if (std::filesystem::is_regular_file(folder / "Trip.mov") && !std::filesystem::is_symlink(folder / "Trip.mov")) {
            EXPECT_EQ(read(folder / "Trip.mov"), "keep");
        }
    }
}

TEST_F(RecorderTest, TwoRecordingsOfOneNameAtOnceGetTwoFiles)
{
    Recorder second;
    test_support::RecordingAppLink second_app;
    arm();
    // Both recorders are armed with one base path. The one whose key frame comes first takes
    // Trip.mov, and the other moves on to "Trip (1-2).mov".
    ASSERT_TRUE(second.arm(RecordingSession{.base_path = folder / "Trip"}));
    video(1000, true, config_a, key_frame);
    record_video_packet(second, 1000 | key_bit, key_frame, config_a, size, second_app, "SER2");
    video(2000, false, config_a, delta_frame);
    stop();
    session_stop_recording(second, second_app, "SER2");
    EXPECT_EQ(only_event(), event_text({folder / "Trip.mov"}, std::nullopt));
    ASSERT_EQ(second_app.events().size(), 1u);
    EXPECT_EQ(second_app.events()[0].payload["paths"], json::Json({(folder / "Trip (1-2).mov").string()}));
    // The first file is larger because it also got the delta frame at 2000.
    EXPECT_GT(std::filesystem::file_size(folder / "Trip.mov"), std::filesystem::file_size(folder / "Trip (1-2).mov"))
        << "each holds its own frames";
}

}  // namespace
}  // namespace recorder
