#include "recorder/movie_file.hpp"

#include "base/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

void append(Bytes& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_video_stbl(Bytes& out, const MovieFile& file, std::span<const std::uint32_t> durations)
{
    BoxScope stbl(out, "stbl");
    append(out, build_stsd(build_avc1(file.video_width, file.video_height, file.sps, file.pps)));
    append_stts(out, run_length(durations));
    const auto count = static_cast<std::uint32_t>(file.samples.size());
    const auto keys = static_cast<std::uint32_t>(std::ranges::count_if(file.samples, &VideoSample::is_key));
    // Without stss every sample is a sync sample, so it is left out exactly when that is true.
    if (count > 0 && keys < count) {
        BoxScope stss(out, "stss", 0);
        ByteWriter(out).u32(keys);  // entry count
        for (std::uint32_t i = 0; i < count; ++i)
            if (file.samples[i].is_key) ByteWriter(out).u32(i + 1);  // 1-based sample number
    }
    const StscEntry one_sample_per_chunk{1, 1};
    append_stsc(out, {&one_sample_per_chunk, 1});
    {
        BoxScope stsz(out, "stsz", 0);
        ByteWriter(out).u32(0).u32(count);  // sizes vary, sample count
        for (const auto& sample : file.samples) ByteWriter(out).u32(sample.byte_size);
    }
    BoxScope co64(out, "co64", 0);
    ByteWriter(out).u32(count);  // entry count: a chunk per sample
    for (const auto& sample : file.samples) ByteWriter(out).u64(sample.file_offset);
}

void append_sound_stbl(Bytes& out, const SoundTrack& track)
{
    BoxScope stbl(out, "stbl");
    const auto frames = static_cast<std::uint32_t>(track.total_frames);
    const SttsEntry one_frame_each{frames, 1};
    append(out, build_stsd(build_sowt()));
    append_stts(out, {&one_frame_each, 1});
    append_stsc(out, sound_chunk_runs(track.chunks));
    append(out, build_stsz(sound_frame_bytes, frames, {}));
    BoxScope co64(out, "co64", 0);
    ByteWriter(out).u32(static_cast<std::uint32_t>(track.chunks.size()));  // entry count
    for (const auto& chunk : track.chunks) ByteWriter(out).u64(chunk.file_offset);
}

Result<void> write_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(os_error_text(errno));
    std::size_t written = 0;
    return write_all(fd, bytes, written);
}

// Patches the mdat size, syncs and closes: the steps of finalizing after the moov is in the file.
Result<void> patch_and_sync(Fd file, const MovieFile& movie)
{
    Bytes size;
    ByteWriter(size).u64(movie.write_pos - movie.mdat_offset);  // the whole mdat, its header included
    TRY(write_at(file.get(), movie.mdat_offset + 8, size));
    if (::fsync(file.get()) != 0) return fail(os_error_text(errno));
    return {};
}

// Keeps only the samples and chunks that end at or before `limit`; they are a prefix of each table,
// since the media lie in the file in table order.
void keep_media_before(MovieFile& file, std::uint64_t limit)
{
    std::erase_if(file.samples, [&](const VideoSample& s) { return s.file_offset + s.byte_size > limit; });
    std::uint64_t end = movie_media_start;
    if (!file.samples.empty()) end = file.samples.back().file_offset + file.samples.back().byte_size;
    if (file.sound_track) {
        auto& track = *file.sound_track;
        std::erase_if(track.chunks, [&](const SoundChunk& c) {
            return c.file_offset + std::uint64_t{c.frame_count} * sound_frame_bytes > limit;
        });
        track.total_frames = 0;
        for (const auto& chunk : track.chunks) {
            track.total_frames += chunk.frame_count;
            end = std::max(end, chunk.file_offset + std::uint64_t{chunk.frame_count} * sound_frame_bytes);
        }
    }
    file.write_pos = end;
}

// After a failed write: drops what the buffer still holds, cuts the media back so that a moov fits
// into the bytes already on disk, writes it over the media dropped and ends the file there.
Result<void> cut_back(MovieFile& file)
{
    Fd fd = file.file_writer.release_file();  // the buffered rest never reaches the file
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    const auto on_disk = static_cast<std::uint64_t>(info.st_size);
    // A moov of fewer samples is no larger, so leaving room for the whole one is enough.
    const std::uint64_t room = build_moov(file).size();
    if (on_disk < movie_media_start + room) return fail("too little on disk");
    keep_media_before(file, on_disk - room);
    if (file.samples.empty()) return fail("no video sample on disk");
    const Bytes moov = build_moov(file);
    TRY(write_at(fd.get(), file.write_pos, moov));
    if (::ftruncate(fd.get(), static_cast<off_t>(file.write_pos + moov.size())) != 0) return fail(os_error_text(errno));
    return patch_and_sync(std::move(fd), file);
}

Result<void> write_moov(MovieFile& file)
{
    TRY(file.file_writer.write(build_moov(file)));
    TRY(file.file_writer.flush());
    return patch_and_sync(file.file_writer.release_file(), file);
}

}  // namespace

Result<MovieFile> create_movie_file(const NameCandidates& names, std::span<const std::uint8_t> config,
                                    std::uint32_t width, std::uint32_t height, std::uint64_t start_pts,
                                    WithSound with_sound)
{
    auto sets = TRY(extract_parameter_sets(config));
    auto created = TRY(create_new_file(names));
    return start_movie_file(std::move(created), config, std::move(sets), width, height, start_pts, with_sound);
}

MovieFile start_movie_file(NewFile file, std::span<const std::uint8_t> config, ParameterSets sets, std::uint32_t width,
                           std::uint32_t height, std::uint64_t start_pts, WithSound with_sound)
{
    MovieFile movie{.file_writer = new_movie_writer(std::move(file.file)),
                    .file_path = std::move(file.path),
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
    (void)movie.file_writer.write(build_ftyp());
    (void)movie.file_writer.write(build_mdat_header(0));
    return movie;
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
    durations.push_back(std::min(durations.back(), max_last_sample_ticks));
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

namespace {

void append_moov(Bytes& out, const MovieFile& file)
{
    const auto durations = video_durations(file.samples, file.start_pts);
    std::uint64_t media_duration = 0;
    for (std::uint32_t duration : durations) media_duration += duration;
    const std::uint64_t video_ms = media_duration * 1000 / video_time_scale;
    const std::uint64_t sound_ms = file.sound_track ? file.sound_track->total_frames * 1000 / sound_time_scale : 0;

    BoxScope moov(out, "moov");
    append(out, build_mvhd(static_cast<std::uint32_t>(std::max(video_ms, sound_ms)), file.sound_track ? 3 : 2));
    const TrackHeader video{.track_id = 1,
                            .track_duration = static_cast<std::uint32_t>(video_ms),
                            .volume = 0,
                            .width = file.video_width,
                            .height = file.video_height,
                            .media_duration = static_cast<std::uint32_t>(media_duration),
                            .time_scale = video_time_scale,
                            .subtype = "vide",
                            .handler_name = "VideoHandler"};
    append_trak(out, video, [&](Bytes& minf) {
        append(minf, build_vmhd());
        append(minf, build_data_info());
        append_video_stbl(minf, file, durations);
    });
    if (!file.sound_track) return;
    const TrackHeader sound{.track_id = 2,
                            .track_duration = static_cast<std::uint32_t>(sound_ms),
                            .volume = 0x0100,
                            .width = 0,
                            .height = 0,
                            .media_duration = static_cast<std::uint32_t>(file.sound_track->total_frames),
                            .time_scale = sound_time_scale,
                            .subtype = "soun",
                            .handler_name = "SoundHandler"};
    append_trak(out, sound, [&](Bytes& minf) {
        append(minf, build_smhd());
        append(minf, build_data_info());
        append_sound_stbl(minf, *file.sound_track);
    });
}

// Removes what is left of a file that could not be kept, unless something else took its place.
void remove_unkept(const std::filesystem::path& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

}  // namespace

Bytes build_moov(const MovieFile& file)
{
    Bytes out;
    // The tables take at most 24 bytes per video sample and 20 per sound chunk; the rest is small.
    out.reserve(file.samples.size() * 24 + (file.sound_track ? file.sound_track->chunks.size() * 20 : 0) + 4096);
    append_moov(out, file);
    return out;
}

Result<void> finalize_movie_file(std::optional<MovieFile>& current_file,
                                 std::vector<std::filesystem::path>& finished_paths)
{
    if (!current_file) return {};
    MovieFile file = std::move(*current_file);
    current_file.reset();
    auto written = write_moov(file);
    if (written) {
        finished_paths.push_back(file.file_path);
        return {};
    }
    if (cut_back(file)) finished_paths.push_back(file.file_path);
    else remove_unkept(file.file_path);
    return written;
}

}  // namespace recorder
