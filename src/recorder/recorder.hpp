#pragma once
// A session's recording slot and the recording steps that the session's threads run on every packet.
//
// Recorder: a mutex around the armed recording, if any. Shared by reference count among the session
// record, its video thread and its sound thread; the commands reach it through the session record.
// Its lock is taken once per media packet by the video thread, once per PCM packet by the sound thread,
// by arm() and by take(). The video thread holds it during a whole file switch (finalizing with its
// fsync, the name search, the creation of the next file, and the writing of the sound kept while no
// file was open: at most a little over a second of it). It is never held together with the sound
// queue's lock, and nothing else is taken while it is held: finishing a recording and emitting
// `recording-stopped` happen after it is released.
//
// Released by its last holder while a recording is armed, it closes the open file unfinished (the
// buffered bytes are written out, errors ignored; no moov, the mdat size stays 0) and emits nothing.

#include "base/app_link.hpp"
#include "recorder/movie_file.hpp"
#include "recorder/movie_samples.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

inline constexpr const char* already_recording_text = "Already recording.";

// One armed recording.
struct RecordingSession {
    std::filesystem::path base_path;  // the recordings folder and the file stem, without extension
    std::vector<std::filesystem::path> finished_paths;
    std::optional<MovieFile> current_file;  // empty until the first key frame and between files
    std::uint32_t file_counter = 0;         // file openings started so far
    bool with_sound = false;                // the session had an audio connection when armed
    // The most recent second (at least) of sound that came while no file was open. The phone's video
    // reaches the computer later than its sound, so sound of the moments after the key frame that opens
    // a file comes before that key frame; it goes into the file when the file opens.
    std::deque<SoundPacket> early_sound;
    // The latest video time that came while no file was open. A key frame stamped no later than it has a
    // clock that stands still or went back, which cannot say which sound came after it.
    std::optional<std::uint64_t> waiting_video_pts;
};

class Recorder {
public:
    // Installs `recording` unless one is armed already; false then, and the running one goes on.
    bool arm(RecordingSession recording);

    // Takes the armed recording out, leaving the slot empty; none when nothing was armed.
    std::optional<RecordingSession> take();

private:
    friend void record_video_packet(Recorder&, std::uint64_t, std::span<const std::uint8_t>,
                                    std::span<const std::uint8_t>, VideoSize, AppLink&,
                                    std::string_view, std::uint64_t);
    friend void record_sound_packet(Recorder&, std::uint64_t, std::span<const std::uint8_t>, AppLink&,
                                    std::string_view, std::uint64_t);

    std::mutex m_mutex;
    // guarded by m_mutex
    std::optional<RecordingSession> m_recording;
};

// The computer's monotonic clock in microseconds: when a packet arrived.
std::uint64_t monotonic_now_us();

// The video thread's step for every media packet, after its payload was read and before it goes to the
// page. `header_value` is the packet header's u64 (bit 61 key frame, low 61 bits the time in
// microseconds); `arrival_us` is when it arrived (monotonic_now_us). At a key frame it opens the first
// file, or finalizes the file and opens the next one when the key frame's configuration differs from
// the file's or the file nears a 32-bit limit; then it writes the frame into the open file. A frame
// that would overflow a 32-bit field of the file ends the file there, and the recording goes on in the
// next file from the next key frame. The configuration of a key frame is `latest_config`, or the
// parameter sets inside the key frame when the latest configuration has none, or else the open file's;
// a key frame that opens a file without any ends the recording with "the video stream has no SPS/PPS".
// A file is always created new (create_new_file), under the next free name. A failure ends the
// recording and emits `recording-stopped` with its text, never the stream. Borrows the payload and the
// configuration for the call only; blocks during a file switch.
void record_video_packet(Recorder& recorder, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                         std::span<const std::uint8_t> latest_config, VideoSize last_size,
                         AppLink& app, std::string_view serial, std::uint64_t arrival_us = monotonic_now_us());

// The sound thread's step for every PCM packet it queued for playback, called after the queue's lock
// was released: writes the packet's whole frames into the open file when it has a sound track. While
// no file is open the most recent second of sound is kept, and what of it belongs to the next file
// (write_early_sound) goes in at its own time when that file opens at a key frame. Sound
// that would overflow a 32-bit field of the file is not recorded; the file takes video until the next
// key frame, where the recording goes on in the next file with sound. A write failure ends the
// recording as above; it never stops the sound. Silence for a gap is written out under the lock, and
// a gap is never longer than the computer's clock saw pass.
void record_sound_packet(Recorder& recorder, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                         AppLink& app, std::string_view serial, std::uint64_t arrival_us = monotonic_now_us());

// What finishing a recording left: every finished file (none when no file was ever opened), and the
// error of finalizing the last one, if it failed (that file is listed when it was cut back to play).
struct FinishedRecording {
    std::vector<std::filesystem::path> paths;
    std::optional<Error> error;
};

// Finalizes the recording's open file.
FinishedRecording finish_recording(RecordingSession recording);

// Emits `recording-stopped` {serial, paths (as text, invalid UTF-8 replaced), error or null}.
void emit_recording_stopped(AppLink& app, std::string_view serial,
                            const std::vector<std::filesystem::path>& paths, std::optional<std::string> error);

}  // namespace recorder
