#include "recorder/movie_file.hpp"

#include "base/os_error.hpp"
#include "recorder/annexb.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace recorder {

namespace {

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts)
{
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes build_video_stbl(const MovieFile& file, std::span<const std::uint32_t> durations)
{
    std::vector<std::uint32_t> key_numbers;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < file.samples.size(); ++i) {
        const auto& sample = file.samples[i];
        if (sample.is_key) key_numbers.push_back(static_cast<std::uint32_t>(i + 1));
        sizes.push_back(sample.byte_size);
        offsets.push_back(sample.file_offset);
    }
    const auto stts = run_length(durations);
    const StscEntry one_sample_per_chunk{1, 1};
    // Without stss every sample is a sync sample, so it is left out exactly when that is true.
    const bool needs_stss = !file.samples.empty() && key_numbers.size() < file.samples.size();
    return make_box("stbl", concat({build_stsd(build_avc1(file.video_width, file.video_height, file.sps, file.pps)),
                                    build_stts(stts), needs_stss ? build_stss(key_numbers) : Bytes{},
                                    build_stsc({&one_sample_per_chunk, 1}),
                                    build_stsz(0, static_cast<std::uint32_t>(sizes.size()), sizes),
                                    build_co64(offsets)}));
}

Bytes build_sound_stbl(const SoundTrack& track)
{
    const auto frames = static_cast<std::uint32_t>(track.total_frames);
    const SttsEntry one_frame_each{frames, 1};
    std::vector<std::uint64_t> offsets;
    for (const auto& chunk : track.chunks) offsets.push_back(chunk.file_offset);
    return make_box("stbl", concat({build_stsd(build_sowt()), build_stts({&one_frame_each, 1}),
                                    build_stsc(sound_chunk_runs(track.chunks)),
                                    build_stsz(sound_frame_bytes, frames, {}), build_co64(offsets)}));
}

// Patches the mdat size, syncs and closes: the steps of finalizing after the writer is gone.
Result<void> patch_and_sync(Fd file, const MovieFile& movie)
{
    if (::lseek(file.get(), static_cast<off_t>(movie.mdat_offset + 8), SEEK_SET) < 0)
        return fail(os_error_text(errno));
    Bytes size;
    ByteWriter(size).u64(movie.write_pos - movie.mdat_offset);  // the whole mdat, its header included
    std::size_t written = 0;
    TRY(write_all(file.get(), size, written));
    if (::fsync(file.get()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

Result<MovieFile> create_movie_file(const std::filesystem::path& path, std::span<const std::uint8_t> config,
                                    std::uint32_t width, std::uint32_t height, std::uint64_t start_pts,
                                    WithSound with_sound)
{
    auto sets = TRY(extract_parameter_sets(config));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(os_error_text(errno));
    MovieFile file{.file_writer = new_movie_writer(std::move(fd)),
                   .file_path = path,
                   .config_bytes = Bytes(config.begin(), config.end()),
                   .sps = std::move(sets.sps),
                   .pps = std::move(sets.pps),
                   .samples = {},
                   .sound_track = with_sound == WithSound::Yes ? std::optional<SoundTrack>(SoundTrack{}) : std::nullopt,
                   .write_pos = movie_media_start,
                   .mdat_offset = movie_mdat_offset,
                   .video_width = width,
                   .video_height = height,
                   .start_pts = start_pts};
    // Both fit into the empty buffer, so neither write can fail.
    (void)file.file_writer.write(build_ftyp());
    (void)file.file_writer.write(build_mdat_header(0));
    return file;
}

std::uint64_t video_ticks(std::uint64_t pts, std::uint64_t start_pts)
{
    // Wide, since the phone's times may lie hours apart; the files' limits keep the result below 2^32.
    const unsigned __int128 ticks = static_cast<unsigned __int128>(pts - start_pts) * video_time_scale / 1'000'000;
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(ticks, UINT64_MAX));
}

std::vector<std::uint32_t> video_durations(std::span<const VideoSample> samples, std::uint64_t start_pts)
{
    if (samples.size() < 2) return {3000};
    std::vector<std::uint32_t> durations;
    durations.reserve(samples.size());
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const std::uint64_t now = video_ticks(samples[i].pts, start_pts);
        const std::uint64_t next = video_ticks(samples[i + 1].pts, start_pts);
        const std::uint64_t step = next > now ? next - now : 0;
        durations.push_back(step == 0 ? 1 : static_cast<std::uint32_t>(step));
    }
    durations.push_back(durations.back());
    return durations;
}

std::vector<SttsEntry> run_length(std::span<const std::uint32_t> durations)
{
    std::vector<SttsEntry> entries;
    for (std::uint32_t duration : durations) {
        if (!entries.empty() && entries.back().sample_duration == duration) ++entries.back().sample_count;
        else entries.push_back({1, duration});
    }
    return entries;
}

std::vector<StscEntry> sound_chunk_runs(std::span<const SoundChunk> chunks)
{
    std::vector<StscEntry> entries;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (entries.empty() || entries.back().samples_per_chunk != chunks[i].frame_count)
            entries.push_back({static_cast<std::uint32_t>(i + 1), chunks[i].frame_count});
    }
    return entries;
}

Bytes build_video_track(const MovieFile& file, std::span<const std::uint32_t> durations,
                        std::uint64_t media_duration, std::uint64_t video_duration_ms)
{
    const TrackHeader track{.track_id = 1,
                            .track_duration = static_cast<std::uint32_t>(video_duration_ms),
                            .volume = 0,
                            .width = file.video_width,
                            .height = file.video_height,
                            .media_duration = static_cast<std::uint32_t>(media_duration),
                            .time_scale = video_time_scale,
                            .subtype = "vide",
                            .handler_name = "VideoHandler"};
    return build_trak(track, concat({build_vmhd(), build_data_info(), build_video_stbl(file, durations)}));
}

Bytes build_sound_track(const SoundTrack& sound, std::uint64_t sound_duration_ms)
{
    const TrackHeader track{.track_id = 2,
                            .track_duration = static_cast<std::uint32_t>(sound_duration_ms),
                            .volume = 0x0100,
                            .width = 0,
                            .height = 0,
                            .media_duration = static_cast<std::uint32_t>(sound.total_frames),
                            .time_scale = sound_time_scale,
                            .subtype = "soun",
                            .handler_name = "SoundHandler"};
    return build_trak(track, concat({build_smhd(), build_data_info(), build_sound_stbl(sound)}));
}

Bytes build_moov(const MovieFile& file)
{
    const auto durations = video_durations(file.samples, file.start_pts);
    std::uint64_t media_duration = 0;
    for (std::uint32_t duration : durations) media_duration += duration;
    const std::uint64_t video_ms = media_duration * 1000 / video_time_scale;
    std::uint64_t movie_ms = video_ms;
    Bytes sound;
    if (file.sound_track) {
        const std::uint64_t sound_ms = file.sound_track->total_frames * 1000 / sound_time_scale;
        movie_ms = std::max(video_ms, sound_ms);
        sound = build_sound_track(*file.sound_track, sound_ms);
    }
    return make_box("moov", concat({build_mvhd(static_cast<std::uint32_t>(movie_ms), file.sound_track ? 3 : 2),
                                    build_video_track(file, durations, media_duration, video_ms), sound}));
}

Result<void> finalize_movie_file(std::optional<MovieFile>& current_file,
                                 std::vector<std::filesystem::path>& finished_paths)
{
    if (!current_file) return {};
    MovieFile file = std::move(*current_file);
    current_file.reset();
    // On an error below, the writer's destructor writes its buffer out once more and closes the file.
    TRY(file.file_writer.write(build_moov(file)));
    TRY(file.file_writer.flush());
    TRY(patch_and_sync(file.file_writer.release_file(), file));
    finished_paths.push_back(file.file_path);
    return {};
}

}  // namespace recorder
