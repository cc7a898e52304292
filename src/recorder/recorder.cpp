#include "recorder/recorder.hpp"

#include "recorder/annexb.hpp"
#include "recorder/media_folders.hpp"
#include "recorder/movie_samples.hpp"
#include "recorder/recording_names.hpp"

#include <algorithm>
#include <chrono>

namespace recorder {

namespace {

Result<void> open_movie_file(RecordingSession& recording, std::span<const std::uint8_t> config,
                             VideoSize size, std::uint64_t pts)
{
    const std::uint32_t n = ++recording.file_counter;
    auto names = [&](std::uint32_t attempt) { return movie_file_name(recording.base_path, n, attempt); };
    recording.current_file = TRY(create_movie_file(names, config, size.width, size.height, pts,
                                                   recording.with_sound ? WithSound::Yes : WithSound::No));
    return {};
}

Result<void> video_step(RecordingSession& recording, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                        std::span<const std::uint8_t> latest_config, VideoSize last_size, std::uint64_t arrival_us)
{
    const bool key = header_value & key_frame_bit;
    const std::uint64_t pts = header_value & presentation_time_mask;
    auto& file = recording.current_file;
    Bytes config;
    if (key) {
        config = key_frame_configuration(latest_config, payload, file ? std::span(file->config_bytes) : std::span<const std::uint8_t>{});
        if (file && (!std::ranges::equal(file->config_bytes, config) || near_full(*file)))
            TRY(finalize_movie_file(file, recording.finished_paths));
        if (!file) TRY(open_movie_file(recording, config, last_size, pts));
    }
    if (!file) return {};
    if (TRY(write_video_sample(*file, payload, pts, key, arrival_us)) == Append::Done) return {};
    // The frame does not fit into this file: the file ends here, and the next one starts at a key frame.
    TRY(finalize_movie_file(file, recording.finished_paths));
    if (!key) return {};
    TRY(open_movie_file(recording, config, last_size, pts));
    TRY(write_video_sample(*file, payload, pts, key, arrival_us));
    return {};
}

Result<void> sound_step(RecordingSession& recording, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                        std::uint64_t arrival_us)
{
    auto& file = recording.current_file;
    if (!file || !file->sound_track) return {};  // before the first file, or without sound
    // Sound that no longer fits waits for the next file, which the next key frame starts; until then the
    // video goes on in this one.
    if (TRY(write_sound_samples(*file, header_value, payload, arrival_us)) == Append::FileFull)
        file->ends_at_next_key_frame = true;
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
    payload["error"] = error ? json::Json(*error) : json::Json(nullptr);
    app.emit("recording-stopped", payload);
}

}  // namespace recorder
