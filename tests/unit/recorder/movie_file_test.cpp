/*
 * Tests how encoded video and 48 kHz sound become a movie file. video_durations and the table
 * helpers turn recorded samples into 90 kHz durations and run-length entries, and build_moov
 * assembles the movie box from a MovieFile. create_movie_file writes ftyp and a 16-byte mdat
 * header, so media starts at offset 36. write_video_sample and write_sound_samples append media
 * and record samples or chunks. finalize_movie_file then patches the mdat size, appends the moov
 * and lists the file. Boxes are read back with children and box_at, and further cases cover full
 * disks, stalled, jumping or backward times, gaps filled with silence and the 32-bit duration
 * limits.
 */
#include "golden.hpp"
#include "recorder/movie_file.hpp"
#include "recorder/movie_samples.hpp"

#include "support/small_disk.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>

namespace recorder {
namespace {

using recorder_test::golden;
using recorder_test::be_field;

// One SPS and one PPS, each after a four-byte start code: enough for create_movie_file to find
// both.
const Bytes config = golden("00000001 6742c01e 00000001 68ce3c80");
// Time of the file's first sample in microseconds. Durations and sound positions are counted from
// here.
constexpr std::uint64_t start = 1'000'000;

// `path` first, then "{path}.{attempt}".
NameCandidates named(const std::filesystem::path& path)
{
    return [path](std::uint32_t attempt) {
        return attempt == 1 ? path : std::filesystem::path(path.string() + "." + std::to_string(attempt));
    };
}

std::vector<VideoSample> samples_at(std::initializer_list<std::uint64_t> times)
{
    std::vector<VideoSample> samples;
    // Only the time varies between samples; the other fields are fixed, and every sample is a key
    // sample.
    for (std::uint64_t t : times) samples.push_back({0, t, 0, true});
    return samples;
}

// Each time is turned into 90 kHz ticks from start and floored before subtracting, with a floor of
// 1 tick per sample. 33,333 and 66,667 us give 2,999 and 6,000 ticks, so the durations are 2,999
// and then 3,001. The last sample repeats the duration before it, capped at 90,000 ticks (1 s). A
// lone sample or an empty list gets 3,000 ticks.
TEST(VideoDurations, FollowTheSampleTimesAt90kHz)
{
    struct Row {
        const char* name;
        std::vector<VideoSample> samples;
        std::vector<std::uint32_t> durations;
    } rows[] = {
        {"no sample", {}, {3000}},
        {"one sample", samples_at({start}), {3000}},
        {"16,667 us apart", samples_at({start, start + 16'667}), {1500, 1500}},
        {"equal times count 1", samples_at({start, start, start + 33'333}), {1, 2999, 2999}},
        {"decreasing times count 1", samples_at({start + 20'000, start + 10'000}), {1, 1}},
        {"rounding per sample, not per step", samples_at({start, start + 33'333, start + 66'667}), {2999, 3001, 3001}},
        {"a long still screen before the last frame counts once", samples_at({start, start + 7 * 3'600'000'000ull}),
         {2'268'000'000, 90'000}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(video_durations(row.samples, start), row.durations);
    }
}

TEST(SampleTables, RunLengthAndChunkRuns)
{
    const std::uint32_t durations[] = {1500, 1500, 3000, 1500};
    EXPECT_EQ(run_length(durations), (std::vector<SttsEntry>{{2, 1500}, {1, 3000}, {1, 1500}}));
    // A run starts only where frames per chunk change, with 1-based chunk numbers. Chunks of 960,
    // 960, 480 and 960 frames give runs starting at 1, 3 and 4.
    const SoundChunk chunks[] = {{36, 960}, {40, 960}, {44, 480}, {48, 960}};
    EXPECT_EQ(sound_chunk_runs(chunks), (std::vector<StscEntry>{{1, 960}, {3, 480}, {4, 960}}));
    EXPECT_TRUE(sound_chunk_runs({}).empty());
}

// The boxes of type `type` directly inside bytes[begin, end).
std::vector<Bytes> children(const Bytes& bytes, std::string_view type, std::size_t begin = 0,
                            std::size_t end = std::string::npos)
{
    end = std::min(end, bytes.size());
    std::vector<Bytes> found;
    // Every box needs at least an 8-byte header, so a shorter fragment at the end stops the walk.
    while (begin + 8 <= end) {
        std::uint64_t size = be_field(bytes, begin, 4);
        std::size_t header = 8;
        // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
        if (size == 1) size = be_field(bytes, begin + 8, 8), header = 16;
        // A size below its header size, 0 included, or one that runs past end stops the walk.
        // Without this check the loop could spin on a zero size or read past the range.
        if (size < header || begin + size > end) break;
        if (std::string_view(reinterpret_cast<const char*>(&bytes[begin + 4]), 4) == type)
            found.emplace_back(bytes.begin() + begin, bytes.begin() + begin + size);
        begin += size;
    }
    return found;
}

// The one box at `path` (types, each inside the one before); containers are walked from offset 8.
Bytes box_at(const Bytes& bytes, std::initializer_list<std::string_view> path, std::size_t trak = 0)
{
    Bytes current = bytes;
    bool top = true;
    for (auto type : path) {
        // The top level is searched from offset 0. Each deeper level is searched from 8 inside the
        // box found before, which skips that box's own header.
        auto found = children(current, type, top ? 0 : 8);
        // Only the trak level uses the index, so trak = 1 reaches the second track. A missing box
        // at any level gives an empty result, which tests use to show that a box is absent.
        std::size_t index = type == "trak" ? trak : 0;
        if (found.size() <= index) return {};
        current = found[index];
        top = false;
    }
    return current;
}

Bytes stbl_child(const Bytes& moov, std::string_view type, std::size_t trak = 0)
{
    return box_at(moov, {"moov", "trak", "mdia", "minf", "stbl", type}, trak);
}

MovieFile movie_with(std::vector<VideoSample> samples, std::optional<SoundTrack> sound = std::nullopt)
{
    // The writer is built on a default Fd, so build_moov tests never write. Tests that write swap
    // in a writer on /dev/null.
    MovieFile file{.file_writer = new_movie_writer(Fd()), .sps = golden("6742c01e"), .pps = golden("68ce3c80")};
    file.samples = std::move(samples);
    file.sound_track = std::move(sound);
    file.start_pts = start;
    return file;
}

std::uint32_t mvhd_duration(const Bytes& moov)
{
    // The mvhd duration is 24 bytes in: 8 bytes of header, 4 of version and flags, two 4-byte
    // times and the 4-byte time scale.
    return static_cast<std::uint32_t>(be_field(box_at(moov, {"moov", "mvhd"}), 24, 4));
}
std::uint32_t tkhd_duration(const Bytes& moov, std::size_t trak)
{
    // The tkhd duration is 28 bytes in: after the header, version and flags, two times, the track
    // ID and 4 reserved bytes.
    return static_cast<std::uint32_t>(be_field(box_at(moov, {"moov", "trak", "tkhd"}, trak), 28, 4));
}

TEST(BuildMoov, OneKeySampleLastsOneThirtiethOfASecond)
{
    // The one sample lasts 3,000 ticks at 90 kHz. In the 1000-per-second movie scale that is 3,000
    // × 1,000 / 90,000 = 33.3, written as 33. No stss is written, because every sample is a key
    // sample.
    const Bytes moov = build_moov(movie_with({{36, start, 10, true}}));
    EXPECT_EQ(stbl_child(moov, "stts"), golden(R"(00000018 "stts" 00000000 00000001 00000001 00000bb8)"));
    EXPECT_TRUE(stbl_child(moov, "stss").empty());
    EXPECT_EQ(tkhd_duration(moov, 0), 33u);
    EXPECT_EQ(mvhd_duration(moov), 33u);
    EXPECT_EQ(be_field(box_at(moov, {"moov", "mvhd"}), 104, 4), 2u);  // next track ID without sound
}

TEST(BuildMoov, NoSampleStillLasts3000Ticks)
{
    const Bytes moov = build_moov(movie_with({}));
    // With no sample at all, the media still lasts 3,000 ticks, so the track keeps a 33 ms length.
    EXPECT_EQ(stbl_child(moov, "stts"), golden(R"(00000018 "stts" 00000000 00000001 00000001 00000bb8)"));
    EXPECT_EQ(stbl_child(moov, "stsz"), golden(R"(00000014 "stsz" 00000000 00000000 00000000)"));
    EXPECT_EQ(stbl_child(moov, "co64"), golden(R"(00000010 "co64" 00000000 00000000)"));
    EXPECT_TRUE(stbl_child(moov, "stss").empty());
    EXPECT_EQ(be_field(box_at(moov, {"moov", "trak", "mdia", "mdhd"}), 24, 4), 3000u);
    EXPECT_EQ(tkhd_duration(moov, 0), 33u);
}

TEST(BuildMoov, SyncSampleTableOnlyWhenNotEverySampleIsKey)
{
    struct Row {
        const char* name;
        std::vector<std::uint32_t> keys;  // 1-based
        Bytes stss;
    } rows[] = {
        {"samples 1 and 31 of 40", {1, 31}, golden(R"(00000018 "stss" 00000000 00000002 00000001 0000001f)")},
        {"all 40", {}, {}},
        {"none", {}, golden(R"(00000010 "stss" 00000000 00000000)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<VideoSample> samples;
        for (std::uint32_t i = 1; i <= 40; ++i) {
            // "all 40" marks every sample as a key sample by its name, while "none" has the same
            // empty list but no key sample. They expect no stss box and an stss box with zero
            // entries.
            const bool key = std::string_view(row.name) == "all 40" ||
                             std::find(row.keys.begin(), row.keys.end(), i) != row.keys.end();
            // Offsets 37 to 76 and times 33,333 us apart; only the key flags differ between rows.
            samples.push_back({36 + i, start + i * 33'333, 1, key});
        }
        EXPECT_EQ(stbl_child(build_moov(movie_with(samples)), "stss"), row.stss);
    }
}

TEST(BuildMoov, SoundTrackWithoutChunks)
{
    const Bytes moov = build_moov(movie_with({}, SoundTrack{}));
    // The empty sound track is the second trak. Its stts holds one entry of count 0 and duration
    // 1, and its stsz has fixed size 4 and no samples. The next track ID in mvhd becomes 3.
    EXPECT_EQ(stbl_child(moov, "stts", 1), golden(R"(00000018 "stts" 00000000 00000001 00000000 00000001)"));
    EXPECT_EQ(stbl_child(moov, "stsc", 1), golden(R"(00000010 "stsc" 00000000 00000000)"));
    EXPECT_EQ(stbl_child(moov, "stsz", 1), golden(R"(00000014 "stsz" 00000000 00000004 00000000)"));
    EXPECT_EQ(stbl_child(moov, "co64", 1), golden(R"(00000010 "co64" 00000000 00000000)"));
    EXPECT_EQ(tkhd_duration(moov, 1), 0u);
    EXPECT_EQ(be_field(box_at(moov, {"moov", "mvhd"}), 104, 4), 3u);
}

TEST(BuildMoov, MovieLastsAsLongAsTheLongerTrack)
{
    // One chunk of 96,000 frames at offset 36, and a total of 96,000 frames. At 48,000 frames per
    // second that is 2 s, or 2,000 in movie units, which outlasts the 33 ms video.
    SoundTrack sound{{{36, 96'000}}, 96'000};  // 2 s
    const Bytes moov = build_moov(movie_with({{36, start, 10, true}}, sound));
    EXPECT_EQ(tkhd_duration(moov, 0), 33u);
    EXPECT_EQ(tkhd_duration(moov, 1), 2000u);
    EXPECT_EQ(mvhd_duration(moov), 2000u);
    EXPECT_EQ(be_field(box_at(moov, {"moov", "trak", "mdia", "mdhd"}, 1), 24, 4), 96'000u);
}

class MovieFileOnDisk : public recorder_test::TempFolderTest {
protected:
    static Bytes read_file(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(MovieFileOnDisk, FinalizingPatchesMdatAndAppendsMoov)
{
    const auto path = folder / "a.mov";
    // Creation writes ftyp (20 bytes) and a 16-byte mdat header, so media starts at offset 36.
    auto created = create_movie_file(named(path), config, 320, 240, start, WithSound::Yes);
    ASSERT_TRUE(created);
    std::optional<MovieFile> current = std::move(*created);
    // Only the 65 aa bb cc unit is kept, written as a 4-byte length of 4 followed by the unit: 8
    // bytes at 36. The other units of this access unit are dropped.
    ASSERT_TRUE(write_video_sample(*current, golden("000001 09f0 00000001 6742c01e 000001 65 aabbcc"), start, true, 0));
    // Nine bytes make two 4-byte frames. The spare byte is ignored, so the sound fills offsets 44
    // to 51.
    ASSERT_TRUE(write_sound_samples(*current, start, golden("01000200 03000400 05"), 0));
    ASSERT_TRUE(write_video_sample(*current, golden("000001 41 dd"), start + 33'333, false, 0));
    std::vector<std::filesystem::path> finished{"earlier.mov"};
    // On success the finished path is appended after the earlier entries, and current is reset.
    ASSERT_TRUE(finalize_movie_file(current, finished));
    EXPECT_FALSE(current);
    EXPECT_EQ(finished, (std::vector<std::filesystem::path>{"earlier.mov", path}));

    const Bytes file = read_file(path);
    const Bytes media = golden("00000004 65aabbcc 01000200 03000400 00000002 41dd");
    ASSERT_GT(file.size(), 36 + media.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 20), build_ftyp());
    // The patched mdat size counts its own 16-byte header plus the 22 media bytes.
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 36), build_mdat_header(16 + media.size()));
    EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 36 + media.size()), media);
    const Bytes moov(file.begin() + 36 + media.size(), file.end());
    EXPECT_EQ(be_field(moov, 4, 4), be_field(golden(R"("moov")"), 0, 4));
    EXPECT_EQ(be_field(moov, 0, 4), moov.size());
    // The video samples lie at 36 (0x24) and 52 (0x34), with sizes 8 and 6. The sound chunk
    // between them starts at 44 (0x2c).
    EXPECT_EQ(stbl_child(moov, "co64"), golden(R"(00000020 "co64" 00000000 00000002 0000000000000024 0000000000000034)"));
    EXPECT_EQ(stbl_child(moov, "stsz"), golden(R"(0000001c "stsz" 00000000 00000000 00000002 00000008 00000006)"));
    EXPECT_EQ(stbl_child(moov, "co64", 1), golden(R"(00000018 "co64" 00000000 00000001 000000000000002c)"));
    // Sound has one run starting at chunk 1, with 2 frames per chunk and description 1.
    EXPECT_EQ(stbl_child(moov, "stsc", 1), golden(R"(0000001c "stsc" 00000000 00000001 00000001 00000002 00000001)"));
}

TEST_F(MovieFileOnDisk, CreationFailsWithoutParameterSetsOrFolder)
{
    // The SPS here has only 3 bytes and no PPS follows, so creation fails before any file appears.
    auto no_sets = create_movie_file(named(folder / "b.mov"), golden("000001 6742c0"), 1, 1, 0, WithSound::No);
    ASSERT_FALSE(no_sets);
    EXPECT_EQ(no_sets.error().text, "the video stream has no SPS/PPS");
    EXPECT_FALSE(std::filesystem::exists(folder / "b.mov"));

    auto no_folder = create_movie_file(named(folder / "missing" / "b.mov"), config, 1, 1, 0, WithSound::No);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().text, "No such file or directory (os error 2)");
}

TEST_F(MovieFileOnDisk, AFileThatNeverReachedAFullDiskIsRemovedAndNotListed)
{
    test_support::SmallDisk disk(folder / "disk", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const auto path = folder / "disk" / "a.mov";
    auto created = create_movie_file(named(path), config, 320, 240, start, WithSound::No);
    ASSERT_TRUE(created);
    disk.fill();
    std::optional<MovieFile> current = std::move(*created);
    // The small sample write is expected to succeed. The full disk shows only when
    // finalize_movie_file writes out.
    ASSERT_TRUE(write_video_sample(*current, golden("000001 65 aa"), start, true, 0));
    std::vector<std::filesystem::path> finished{"earlier.mov"};
    auto result = finalize_movie_file(current, finished);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "No space left on device (os error 28)");
    // Even on failure current is cleared and the list is left unchanged. The partial file is
    // deleted, and a later call with no open file succeeds.
    EXPECT_FALSE(current);
    EXPECT_EQ(finished, std::vector<std::filesystem::path>{"earlier.mov"});
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing of it could be kept";
    std::optional<MovieFile> empty;
    EXPECT_TRUE(finalize_movie_file(empty, finished));
}

TEST_F(MovieFileOnDisk, WriteErrorsLeaveTheVideoTablesUnchanged)
{
    test_support::SmallDisk disk(folder / "disk", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    auto created = create_movie_file(named(folder / "disk" / "a.mov"), config, 320, 240, start, WithSound::No);
    ASSERT_TRUE(created);
    disk.fill();
    const Bytes big(movie_writer_buffer_size, 0x41);  // does not fit beside ftyp, so it writes out
    Bytes frame = golden("000001");
    frame.insert(frame.end(), big.begin(), big.end());
    auto result = write_video_sample(*created, frame, start, true, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "No space left on device (os error 28)");
    // write_pos stays at 36, the end of ftyp and the mdat header, and no sample is recorded.
    // Because of this, the tables never point at bytes that failed to reach the disk.
    EXPECT_EQ(created->write_pos, 36u);
    EXPECT_TRUE(created->samples.empty());
}

MovieFile open_sound_file()
{
    // A MovieFile with an empty sound track and a writer that never writes; sound tests swap in a
    // writer on /dev/null.
    return movie_with({}, SoundTrack{});
}

TEST(WriteVideoSample, KeepsOnlyPictureUnitsAndRaisesEarlyTimes)
{
    MovieFile file = movie_with({});
    // An access unit without any kept unit adds no sample and leaves write_pos where it was.
    ASSERT_TRUE(write_video_sample(file, golden("000001 09f0 000001 6742c01e 000001 68ce"), start, true, 0));
    EXPECT_TRUE(file.samples.empty());
    EXPECT_EQ(file.write_pos, 36u);
    // Both 06 05 and 65 aa are kept, each after a 4-byte length, so 12 bytes fill offsets 36 to
    // 48. The time start - 5 lies before the file's start and is raised to start.
    ASSERT_TRUE(write_video_sample(file, golden("000001 06 05 000001 65 aa"), start - 5, true, 0));
    ASSERT_EQ(file.samples.size(), 1u);
    EXPECT_EQ(file.samples[0].pts, start);
    EXPECT_EQ(file.samples[0].byte_size, 4u + 2 + 4 + 2);
    EXPECT_EQ(file.samples[0].file_offset, 36u);
    EXPECT_EQ(file.write_pos, 48u);
}

TEST(WriteSoundSamples, SkipsBeforeTheStartAndFillsGaps)
{
    // At 48 kHz, 960 frames last 20,000 us. A packet 10 ms early loses 480 frames, and one 20 ms
    // early loses all 960; 3 extra bytes make no whole frame. A packet 50 ms late gets 50,000 ×
    // 48,000 / 10^6 = 2,400 frames of silence first, while 40 ms late gets none. Ten bytes hold 2
    // whole frames, and a late 3-byte packet yields only its 45 ms of silence, 2,160 frames.
    struct Row {
        const char* name;
        std::uint64_t frames_before;  // already in the track
        std::int64_t offset_us;       // of the packet's time from where the written frames end
        std::size_t payload_bytes;
        std::vector<std::uint32_t> chunks;  // frame counts of the chunks added
    } rows[] = {
        {"10 ms before the start loses 480 frames", 0, -10'000, 960 * 4, {480}},
        {"wholly before the start", 0, -20'000, 960 * 4, {}},
        {"exactly the skip", 0, -20'000, 960 * 4 + 3, {}},
        {"50 ms late gets 2,400 frames of silence", 960, 50'000, 960 * 4, {2400, 960}},
        {"40 ms late gets none", 960, 40'000, 960 * 4, {960}},
        {"trailing bytes are ignored", 0, 0, 10, {2}},
        {"a late packet of 3 bytes leaves only silence", 0, 45'000, 3, {2160}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MovieFile file = open_sound_file();
        file.file_writer = new_movie_writer(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        file.sound_track->total_frames = row.frames_before;
        // end is where the frames already in the track finish, converted to microseconds from
        // start.
        const std::uint64_t end = start + row.frames_before * 1'000'000 / 48'000;
        const std::uint64_t t = static_cast<std::uint64_t>(static_cast<std::int64_t>(end) + row.offset_us);
        ASSERT_TRUE(write_sound_samples(file, t | (std::uint64_t{1} << 61), Bytes(row.payload_bytes, 7), 0));
        std::vector<std::uint32_t> counts;
        std::uint64_t expected_pos = 36;
        for (const auto& chunk : file.sound_track->chunks) {
            counts.push_back(chunk.frame_count);
            EXPECT_EQ(chunk.file_offset, expected_pos);
            // Chunks follow each other with no gap, each 4 bytes per frame. Silence is written
            // into the file as well, so write_pos must match the sum.
            expected_pos += chunk.frame_count * 4;
        }
        EXPECT_EQ(counts, row.chunks);
        EXPECT_EQ(file.write_pos, expected_pos);
    }
}

TEST(WriteVideoSample, TimesNeverStandStillOrGoBack)
{
    constexpr std::uint64_t second = 1'000'000;
    struct Row {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;  // phone time, arrival, after the key frame's
        std::vector<std::uint64_t> pts;                                // the samples' times
    } rows[] = {
        {"2 s back counts on by the time that passed here, then from the new time",
         {{start + 33'333, 33'333}, {start - 2 * second, 66'666}, {start - 2 * second + 33'333, 99'999}},
         {start, start + 33'333, start + 66'666, start + 99'999}},
        {"all-equal times follow the arrivals", {{start, 33'000}, {start, 70'000}}, {start, start + 33'000, start + 70'000}},
        {"a burst of equal times keeps 1 us apart", {{start, 0}, {start, 0}}, {start, start + 1, start + 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MovieFile file = movie_with({});
        file.file_writer = new_movie_writer(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        // The key frame at phone time start and arrival 0 anchors the later frames.
        ASSERT_TRUE(write_video_sample(file, golden("000001 65 aa"), start, true, 0));
        for (auto [pts, arrival] : row.frames) ASSERT_TRUE(write_video_sample(file, golden("000001 41 bb"), pts, false, arrival));
        std::vector<std::uint64_t> times;
        for (const auto& sample : file.samples) times.push_back(sample.pts);
        EXPECT_EQ(times, row.pts);
        // A burst gives times start, start+1 and start+2. 1 us is only 0.09 tick, so all three
        // floor to the same tick, and only the 1-tick minimum keeps each duration at least 1.
        for (std::uint32_t duration : video_durations(file.samples, start)) EXPECT_GE(duration, 1u);
    }
}

TEST(WriteSoundSamples, FillsGapsOnlyAsFarAsTheComputersClockAllows)
{
    constexpr std::uint64_t hour = 3'600'000'000;
    struct Packet {
        std::uint64_t time;
        std::uint64_t arrival;
    };
    // A gap of 5 s after the first 20 ms packet, when 5 s also passed by arrival, gets 5,000,000
    // us × 48 kHz = 240,000 silent frames, or 960,000 bytes. A 500 ms gap that arrived after only
    // 490 ms is still filled with 24,000 frames. A 1 h jump, or one that arrived 80 ms early by
    // its times, is not filled.
    struct Row {
        const char* name;
        std::vector<Packet> packets;  // 960 frames each; the file opened at arrival 0
        std::uint64_t total_frames;
        std::uint64_t bytes_written;
    } rows[] = {
        {"a jump of 1 h after 20 ms is not filled, and the track counts on from there",
         {{start, 0}, {start + hour, 20'000}, {start + hour + 20'000, 40'000}}, 3 * 960, 3 * 3840},
        {"a jump of 2^59 us is not filled", {{start, 0}, {start + (std::uint64_t{1} << 59), 20'000}}, 2 * 960, 2 * 3840},
        {"5 s without sound, while 5 s passed here, get 5 s of silence written out",
         {{start, 0}, {start + 5'020'000, 5'020'000}}, 960 + 240'000 + 960, 3840 + 960'000 + 3840},
        {"a gap that arrived up to the margin sooner than its times say is filled",
         {{start, 0}, {start + 520'000, 490'000}}, 960 + 24'000 + 960, 3840 + 96'000 + 3840},
        {"a packet stamped 80 ms late goes where it fits, and the next ones keep their times",
         {{start, 0}, {start + 20'000, 20'000}, {start + 120'000, 40'000}, {start + 60'000, 60'000}}, 4 * 960, 4 * 3840},
        {"sound 0.5 s before the start is dropped", {{start - 500'000, 0}}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MovieFile file = open_sound_file();
        file.file_writer = new_movie_writer(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        for (auto packet : row.packets) {
            auto appended = write_sound_samples(file, packet.time, Bytes(960 * 4, 7), packet.arrival);
            // Every packet is expected to be taken whole, even those whose gap is not filled.
            ASSERT_TRUE(appended && *appended == Append::Done);
        }
        EXPECT_EQ(file.sound_track->total_frames, row.total_frames);
        EXPECT_EQ(file.write_pos - 36, row.bytes_written);
        // No chunk reaches past write_pos, so every chunk's frames lie inside what was written.
        for (const auto& chunk : file.sound_track->chunks) EXPECT_LE(chunk.file_offset + chunk.frame_count * 4, file.write_pos);
    }
}

TEST(FileLimits, MediaThatWouldOverflowA32BitFieldDoesNotGoIn)
{
    constexpr std::uint64_t hour = 3'600'000'000;
    constexpr std::uint64_t minute = 60'000'000;
    MovieFile file = movie_with({}, SoundTrack{});
    file.file_writer = new_movie_writer(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    // Video: 90 kHz durations may sum to 2^32 ticks, 13 h 15 m 21.86 s; the last sample lasts at most 1 s.
    struct Step {
        std::uint64_t pts;
        Append outcome;
        bool near_full;
    } steps[] = {
        {start, Append::Done, false},
        {start + 6 * hour + 40 * minute, Append::Done, false},  // a still screen of 6 h 40 m does not count twice
        {start + 12 * hour + 20 * minute, Append::Done, true},   // within an hour of the limit
        {start + 13 * hour + 20 * minute, Append::FileFull, true},
    };
    // The gap from start to 6 h 40 m is 24,000 s, or 2,160,000,000 ticks. At 12 h 20 m the sum is
    // 44,400 s plus the last sample's 1 s. 2^32 ticks is about 47,722 s, so less than an hour
    // remains, and 13 h 20 m (48,000 s) would go past it.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pts);
        auto appended = write_video_sample(file, golden("000001 65 aa"), step.pts, true, step.pts);
        ASSERT_TRUE(appended);
        EXPECT_EQ(*appended, step.outcome);
        EXPECT_EQ(near_full(file), step.near_full);
    }
    // The refused sample is not stored. The media duration is 44,400 × 90,000 + 90,000 =
    // 3,996,090,000 ticks, below 2^32 = 4,294,967,296.
    EXPECT_EQ(file.samples.size(), 3u);
    EXPECT_EQ(be_field(box_at(build_moov(file), {"moov", "trak", "mdia", "mdhd"}), 24, 4), 44'400u * 90'000 + 90'000);
    // Sound: 2^32 frames of 48 kHz are 24 h 51 m 18 s.
    MovieFile sound = movie_with({}, SoundTrack{});
    sound.file_writer = new_movie_writer(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    // The 23 h gap is filled because 23 h also passed by arrival: 23 × 3,600 × 48,000 =
    // 3,974,400,000 silent frames, still more than an hour short of 2^32.
    ASSERT_EQ(*write_sound_samples(sound, start + 23 * hour, Bytes(4, 0), 23 * hour), Append::Done);
    EXPECT_FALSE(near_full(sound));
    // After 24 h the track holds 4,147,200,000 frames or more, 147,767,295 frames short of 2^32.
    // That is less than the 172,800,000 frames of one hour.
    ASSERT_EQ(*write_sound_samples(sound, start + 24 * hour, Bytes(4, 0), 24 * hour), Append::Done);
    EXPECT_TRUE(near_full(sound));
    // 25 h would need 4,320,000,000 frames, past 2^32, so the packet is refused and no silence is
    // added for it.
    EXPECT_EQ(*write_sound_samples(sound, start + 25 * hour, Bytes(4, 0), 25 * hour), Append::FileFull);
    // 24 h of frames and the two packets' frames, less one frame that the second gap loses to rounding.
    EXPECT_EQ(sound.sound_track->total_frames, 24ull * 3600 * 48'000 + 1);
    EXPECT_EQ(sound.write_pos, 36u + 4 * sound.sound_track->total_frames) << "silence is written out";
}

}  // namespace
}  // namespace recorder
