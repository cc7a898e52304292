#include "recorder/movie_file.hpp"

#include "base/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <ranges>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

// Room left beyond the moov when a file is cut back after a failed write (a block, which a copy-on-write
// file system takes to rewrite the mdat size), and how often the cut is doubled before the file is
// given up: 4 KiB doubled fifteen times passes btrfs's largest extent of 128 MiB.
constexpr std::uint64_t cut_back_slack = 4096;
constexpr int max_cut_backs = 16;

void append_video_stbl(Bytes& out, const MovieFile& file, std::span<const std::uint32_t> durations)
{
    BoxScope stbl(out, "stbl");
    ByteWriter(out).bytes(build_stsd(build_avc1(file.video_width, file.video_height, file.sps, file.pps)));
    append_stts(out, run_length(durations));
    const auto count = static_cast<std::uint32_t>(file.samples.size());
    const auto keys = static_cast<std::uint32_t>(std::ranges::count_if(file.samples, &VideoSample::is_key));
    // Without stss every sample is a sync sample, so it is left out exactly when that is true.
    if (count > 0 && keys < count) {
        auto is_key = [&](std::uint32_t number) { return file.samples[number - 1].is_key; };
        append_stss(out, keys, std::views::iota(std::uint32_t{1}, count + 1) | std::views::filter(is_key));
    }
    const StscEntry one_sample_per_chunk{1, 1};
    append_stsc(out, {&one_sample_per_chunk, 1});
    append_stsz(out, 0, count, file.samples | std::views::transform(&VideoSample::byte_size));  // sizes vary
    append_co64(out, file.samples | std::views::transform(&VideoSample::file_offset));  // a chunk per sample
}

void append_sound_stbl(Bytes& out, const SoundTrack& track)
{
    BoxScope stbl(out, "stbl");
    const auto frames = static_cast<std::uint32_t>(track.total_frames);
    const SttsEntry one_frame_each{frames, 1};
    ByteWriter(out).bytes(build_stsd(build_sowt()));
    append_stts(out, {&one_frame_each, 1});
    append_stsc(out, sound_chunk_runs(track.chunks));
    append_stsz(out, sound_frame_bytes, frames, std::span<const std::uint32_t>{});  // every frame alike
    append_co64(out, track.chunks | std::views::transform(&SoundChunk::file_offset));
}

// Writes all of `bytes` at `offset`; answers 0 or the errno of the failure.
int write_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Patches the mdat size and syncs: the steps of finalizing after the moov is in the file. Answers 0 or
// the errno of the failure.
int patch_and_sync(int fd, const MovieFile& movie)
{
    Bytes size;
    ByteWriter(size).u64(movie.write_pos - movie.mdat_offset);  // the whole mdat, its header included
    if (const int error = write_at(fd, movie.mdat_offset + 8, size)) return error;
    return ::fsync(fd) == 0 ? 0 : errno;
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

// Ends the file after its kept media with their moov. Nothing written there may count on taking no new
// space: a copy-on-write file system (btrfs) writes even an overwrite to new blocks, and a hole that
// silence left takes blocks when it is filled. So the file is first cut at the end of its media, which
// frees what lay behind, and the file system is made to release that space (btrfs frees blocks only
// when its transaction commits, which syncfs forces); its result is of no interest here. Answers 0 or
// the errno of the failure.
int end_file_after_media(int fd, const MovieFile& file)
{
    if (::ftruncate(fd, static_cast<off_t>(file.write_pos)) != 0) return errno;
    (void)::syncfs(fd);
    if (const int error = write_at(fd, file.write_pos, build_moov(file))) return error;
    return patch_and_sync(fd, file);
}

// A disk without room, or a file at its size limit: a shorter file may still fit.
bool out_of_room(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

struct ByteRange {
    std::uint64_t begin;
    std::uint64_t end;
};

// The parts of the file that take space on disk. A hole, which long silence leaves, takes none, so
// cutting it off frees nothing. Where the file system cannot tell, the whole file takes space.
std::vector<ByteRange> allocated_ranges(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<ByteRange> ranges;
    for (std::uint64_t at = 0; at < size;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) return errno == ENXIO ? ranges : std::vector<ByteRange>{{0, size}};
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        const std::uint64_t end = hole < 0 ? size : std::min(static_cast<std::uint64_t>(hole), size);
        ranges.push_back({static_cast<std::uint64_t>(data), end});
        at = end;
    }
    return ranges;
}

// The offset behind which the allocated ranges hold `room` bytes; 0 when all of them hold less.
std::uint64_t cut_freeing(std::span<const ByteRange> ranges, std::uint64_t room)
{
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        const std::uint64_t length = range->end - range->begin;
        if (length >= room) return range->end - room;
        room -= length;
    }
    return 0;
}

// After a failed write: the buffered rest never reached the file; cuts the media back far enough that
// their moov fits into the space they leave, and ends the file there. Where that space is not enough
// (a copy-on-write file system frees whole extents only), cuts back twice as far and tries again, a
// bounded number of times. Answers whether the file now plays.
bool cut_back(int fd, MovieFile& file)
{
    const auto ranges = allocated_ranges(fd);
    // A moov of fewer samples is no larger.
    std::uint64_t room = build_moov(file).size() + cut_back_slack;
    for (int attempt = 0; attempt < max_cut_backs; ++attempt, room *= 2) {
        keep_media_before(file, cut_freeing(ranges, room));
        if (file.samples.empty()) return false;
        const int error = end_file_after_media(fd, file);
        if (error == 0) return true;
        if (!out_of_room(error)) return false;
    }
    return false;
}

// Writes moov through the writer, after the last media byte.
Result<void> write_moov(MovieFile& file)
{
    TRY(file.file_writer.write(build_moov(file)));
    return file.file_writer.flush();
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
    ByteWriter(out).bytes(build_mvhd(static_cast<std::uint32_t>(std::max(video_ms, sound_ms)), file.sound_track ? 3 : 2));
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
        ByteWriter(minf).bytes(build_vmhd());
        ByteWriter(minf).bytes(build_data_info());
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
        ByteWriter(minf).bytes(build_smhd());
        ByteWriter(minf).bytes(build_data_info());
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
    const Fd fd = file.file_writer.release_file();  // drops what a failed write left in the buffer
    if (written) {
        if (const int error = patch_and_sync(fd.get(), file)) written = fail(os_error_text(error));
    }
    if (written) {
        finished_paths.push_back(file.file_path);
        return {};
    }
    if (cut_back(fd.get(), file)) finished_paths.push_back(file.file_path);
    else remove_unkept(file.file_path);
    return written;
}

}  // namespace recorder
