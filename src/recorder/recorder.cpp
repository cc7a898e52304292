/*
 * Runs a recording's steps for each packet under the Recorder's mutex. video_step opens, switches
 * and finalizes movie files at key frames and writes frames. sound_step writes PCM into the open
 * file, or keeps it while no file is open. The kept sound goes into a file right after the sample
 * of the key frame that opened it. When a step fails, the recording is taken out of the slot and
 * the lock is released; only then is the file finished and recording-stopped emitted.
 */
#include "recorder/recorder.hpp"

#include "recorder/annexb.hpp"
#include "recorder/media_folders.hpp"
#include "recorder/movie_samples.hpp"
#include "recorder/recording_names.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace recorder {

namespace {

Result<void> open_movie_file(RecordingSession& recording, std::span<const std::uint8_t> config,
                             VideoSize size, std::uint64_t pts)
{
    // The counter goes up before creation is tried, so a failed opening still uses up its number.
    const std::uint32_t n = ++recording.file_counter;
    // Each attempt k tries movie_file_name for this n. For example, n = 2 gives "{stem} (2).mov",
    // then "{stem} (2-2).mov".
    auto names = [&](std::uint32_t attempt) { return movie_file_name(recording.base_path, n, attempt); };
    recording.current_file = TRY(create_movie_file(names, config, size.width, size.height, pts,
                                                   recording.with_sound ? WithSound::Yes : WithSound::No));
    return {};
}

// Sound that no longer fits waits for the next file, which the next key frame starts; until then the
// video goes on in this one.
void note_sound_append(MovieFile& file, Append appended)
{
    if (appended == Append::FileFull) file.ends_at_next_key_frame = true;
}

void keep_early_sound(RecordingSession& recording, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                      std::uint64_t arrival_us)
{
    // One second of PCM in bytes: sound_time_scale frames times the bytes of one frame.
    constexpr std::uint64_t second = std::uint64_t{sound_time_scale} * sound_frame_bytes;
    auto& early = recording.early_sound;
    early.push_back({header_value, Bytes(payload.begin(), payload.end()), arrival_us});
    std::uint64_t bytes = 0;
    for (const auto& packet : early) bytes += packet.payload.size();
    // Drops the oldest packet only while the rest still hold a second, so the deque is never empty
    // and holds at least a second once that much has come. For example, with four packets of 0.4
    // s, 1.6 − 0.4 = 1.2 ≥ 1 drops one, then 1.2 − 0.4 = 0.8 stops, leaving 1.2 s.
    for (; bytes - early.front().payload.size() >= second; early.pop_front()) bytes -= early.front().payload.size();
}

// Puts the sound that came before the file opened into it, right after the key frame that opened it.
Result<void> write_kept_sound(RecordingSession& recording, std::uint64_t key_pts, std::uint64_t key_arrival_us)
{
    // Both are taken out before the checks, so kept sound and the waiting time never carry over to
    // a later file, even when nothing gets written.
    auto early = std::exchange(recording.early_sound, {});
    const auto waiting = std::exchange(recording.waiting_video_pts, std::nullopt);
    MovieFile& file = *recording.current_file;
    if (early.empty() || !file.sound_track || (waiting && *waiting >= key_pts)) return {};
    const std::vector<SoundPacket> packets(std::make_move_iterator(early.begin()), std::make_move_iterator(early.end()));
    note_sound_append(file, TRY(write_early_sound(file, packets, key_arrival_us)));
    return {};
}

Result<void> video_step(RecordingSession& recording, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                        std::span<const std::uint8_t> latest_config, VideoSize last_size, std::uint64_t arrival_us)
{
    const bool key = header_value & key_frame_bit;
    const std::uint64_t pts = header_value & presentation_time_mask;
    auto& file = recording.current_file;
    Bytes config;
    bool opened = false;
    if (key) {
        // The open file's configuration is the last fallback, so a key frame without parameter
        // sets matches the file and causes no switch by itself.
        config = key_frame_configuration(latest_config, payload, file ? std::span(file->config_bytes) : std::span<const std::uint8_t>{});
        if (file && (!std::ranges::equal(file->config_bytes, config) || near_full(*file)))
            TRY(finalize_movie_file(file, recording.finished_paths));
        if (!file) {
            TRY(open_movie_file(recording, config, last_size, pts));
            opened = true;
        }
    }
    // Frames before the first key frame, or after a file ended at a non-key frame, are not
    // written; their time is kept for write_kept_sound's check.
    if (!file) {
        recording.waiting_video_pts = pts;
        return {};
    }
    // Kept sound goes in only after the opening key frame's sample is written, and only for a file
    // this call opened.
    if (TRY(write_video_sample(*file, payload, pts, key, arrival_us)) == Append::Done)
        return opened ? write_kept_sound(recording, pts, arrival_us) : Result<void>{};
    // The frame does not fit into this file: the file ends here, and the next one starts at a key frame.
    TRY(finalize_movie_file(file, recording.finished_paths));
    // A non-key frame cannot start a file, so the recording waits with no file open until the next
    // key frame.
    if (!key) return {};
    TRY(open_movie_file(recording, config, last_size, pts));
    TRY(write_video_sample(*file, payload, pts, key, arrival_us));
    return {};
}

Result<void> sound_step(RecordingSession& recording, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                        std::uint64_t arrival_us)
{
    // Without sound at arming, PCM packets are neither kept nor written.
    if (!recording.with_sound) return {};
    auto& file = recording.current_file;
    if (!file) {
        keep_early_sound(recording, header_value, payload, arrival_us);
        return {};
    }
    // With a file open but no sound track, the packet is dropped rather than kept.
    if (file->sound_track) note_sound_append(*file, TRY(write_sound_samples(*file, header_value, payload, arrival_us)));
    return {};
}

// Ends a recording that failed: finishes what it can and reports the failure's text. Runs after the
// recording was taken out and the lock released.
void stop_recording_with_error(RecordingSession recording, const Error& error, AppLink& app,
                               std::string_view serial)
{
    auto finished = finish_recording(std::move(recording));
    emit_recording_stopped(app, serial, finished.paths, error.text);
}

}  // namespace

std::uint64_t monotonic_now_us()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // steady_clock's epoch is unspecified, so only differences between these values mean anything.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

bool Recorder::arm(RecordingSession recording)
{
    std::lock_guard lock(m_mutex);
    if (m_recording) return false;
    m_recording = std::move(recording);
    return true;
}

std::optional<RecordingSession> Recorder::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_recording, std::nullopt);
}

void record_video_packet(Recorder& recorder, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                         std::span<const std::uint8_t> latest_config, VideoSize last_size,
                         AppLink& app, std::string_view serial, std::uint64_t arrival_us)
{
    std::unique_lock lock(recorder.m_mutex);
    if (!recorder.m_recording) return;
    auto written = video_step(*recorder.m_recording, header_value, payload, latest_config, last_size, arrival_us);
    if (written) return;
    // The session is moved out before unlocking, so the other thread finds the slot empty and
    // records nothing more, while finishing runs without the lock.
    auto recording = std::exchange(recorder.m_recording, std::nullopt);
    lock.unlock();
    stop_recording_with_error(std::move(*recording), written.error(), app, serial);
}

void record_sound_packet(Recorder& recorder, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                         AppLink& app, std::string_view serial, std::uint64_t arrival_us)
{
    std::unique_lock lock(recorder.m_mutex);
    if (!recorder.m_recording) return;
    auto written = sound_step(*recorder.m_recording, header_value, payload, arrival_us);
    if (written) return;
    auto recording = std::exchange(recorder.m_recording, std::nullopt);
    lock.unlock();
    stop_recording_with_error(std::move(*recording), written.error(), app, serial);
}

FinishedRecording finish_recording(RecordingSession recording)
{
    auto finalized = finalize_movie_file(recording.current_file, recording.finished_paths);
    // The paths are moved out only after finalizing, so they can include the last file.
    FinishedRecording finished{std::move(recording.finished_paths), std::nullopt};
    if (!finalized) finished.error = finalized.error();
    return finished;
}

void emit_recording_stopped(AppLink& app, std::string_view serial,
                            const std::vector<std::filesystem::path>& paths, std::optional<std::string> error)
{
    json::Json texts = json::Json::array();
    for (const auto& path : paths) texts.push_back(path_text(path));
    json::Json payload = json::Json::object();
    payload["serial"] = std::string(serial);
    payload["paths"] = std::move(texts);
    // A missing error becomes JSON null rather than an absent key.
    payload["error"] = error ? json::Json(*error) : json::Json(nullptr);
    app.emit("recording-stopped", payload);
}

}  // namespace recorder
