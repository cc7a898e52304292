#include "recorder/recorder.hpp"

#include "recorder/media_folders.hpp"
#include "recorder/movie_samples.hpp"
#include "recorder/recording_names.hpp"

#include <algorithm>

namespace recorder {

namespace {

Result<void> open_movie_file(RecordingSession& recording, std::span<const std::uint8_t> config,
                             VideoSize size, std::uint64_t pts)
{
    const std::uint32_t n = ++recording.file_counter;
    const auto path = next_movie_path(recording.base_path, n);
    recording.current_file = TRY(create_movie_file(path, config, size.width, size.height, pts,
                                                   recording.with_sound ? WithSound::Yes : WithSound::No));
    return {};
}

Result<void> video_step(RecordingSession& recording, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                        std::span<const std::uint8_t> latest_config, VideoSize last_size)
{
    const bool key = header_value & key_frame_bit;
    const std::uint64_t pts = header_value & presentation_time_mask;
    auto& file = recording.current_file;
    if (key) {
        if (file && !std::ranges::equal(file->config_bytes, latest_config))
            TRY(finalize_movie_file(file, recording.finished_paths));
        if (!file) {
            if (latest_config.empty()) return {};
            TRY(open_movie_file(recording, latest_config, last_size, pts));
        }
    }
    if (!file) return {};
    return write_video_sample(*file, payload, pts, key);
}

// Ends a recording that failed: finishes what it can and reports the failure's text. Runs after the
// recording was taken out and the lock released.
void stop_recording_with_error(RecordingSession recording, const Error& error, AppLink& app,
                               std::string_view serial)
{
    auto finished = finish_recording(std::move(recording));
    emit_recording_stopped(app, serial, finished ? *finished : std::vector<std::filesystem::path>{}, error.text);
}

}  // namespace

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
                         AppLink& app, std::string_view serial)
{
    std::unique_lock lock(recorder.m_mutex);
    if (!recorder.m_recording) return;
    auto written = video_step(*recorder.m_recording, header_value, payload, latest_config, last_size);
    if (written) return;
    auto recording = std::exchange(recorder.m_recording, std::nullopt);
    lock.unlock();
    stop_recording_with_error(std::move(*recording), written.error(), app, serial);
}

void record_sound_packet(Recorder& recorder, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                         AppLink& app, std::string_view serial)
{
    std::unique_lock lock(recorder.m_mutex);
    if (!recorder.m_recording) return;
    auto& file = recorder.m_recording->current_file;
    if (!file || !file->sound_track) return;  // before the first file, or without sound
    auto written = write_sound_samples(*file, header_value, payload);
    if (written) return;
    auto recording = std::exchange(recorder.m_recording, std::nullopt);
    lock.unlock();
    stop_recording_with_error(std::move(*recording), written.error(), app, serial);
}

Result<std::vector<std::filesystem::path>> finish_recording(RecordingSession recording)
{
    TRY(finalize_movie_file(recording.current_file, recording.finished_paths));
    return std::move(recording.finished_paths);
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
