#include "audio/sound_thread.hpp"

#include "audio/audio_player.hpp"
#include "audio/audio_status.hpp"
#include "audio/pcm_queue.hpp"
#include "base/app_link.hpp"
#include "base/big_endian.hpp"
#include "base/buffered_reader.hpp"
#include "recorder/recorder.hpp"

#include <array>
#include <vector>

namespace audio {

namespace {

// Bit 62 of a packet's header value: a configuration packet, which carries no PCM.
constexpr std::uint64_t config_packet_bit = std::uint64_t{1} << 62;

// Reads packets until the stream ends or fails: each PCM payload into the queue, then to the recording.
void play_packets(SoundStream& stream, BufferedReader& reader, PcmQueue& queue)
{
    std::vector<std::uint8_t> payload;  // one buffer, reused for every packet
    for (;;) {
        std::array<std::uint8_t, 12> header;
        if (!reader.read_exact(header)) return;
        const auto value = read_be<std::uint64_t>(header.data());  // flags and presentation time
        const auto size = read_be<std::uint32_t>(header.data() + 8);  // payload size
        if (size > max_sound_payload) return;
        payload.resize(size);
        if (!reader.read_exact(payload)) return;
        if (value & config_packet_bit) continue;
        enqueue_pcm(queue, payload);
        recorder::record_sound_packet(*stream.recorder, value, payload, *stream.app, stream.serial);
    }
}

}  // namespace

void sound_thread_main(std::shared_ptr<AppLink> app, std::string serial, std::shared_ptr<MuteFlag> muted,
                       std::shared_ptr<recorder::Recorder> recorder, Fd audio_connection)
{
    run_sound_stream({std::move(app), std::move(serial), std::move(muted), std::move(recorder),
                      std::move(audio_connection)});
}

void run_sound_stream(SoundStream stream)
{
    BufferedReader reader(stream.audio.get(), sound_read_buffer_size);
    std::array<std::uint8_t, 4> codec_bytes;
    if (!reader.read_exact(codec_bytes)) return;
    const auto codec_id = read_be<std::uint32_t>(codec_bytes.data());
    if (auto message = unplayable_codec_message(codec_id)) {
        emit_audio_status(*stream.app, stream.serial, AudioState::Unavailable, message);
        return;
    }

    auto queue = std::make_shared<PcmQueue>();
    auto player = AudioPlayer::open(stream.muted, queue);
    if (!player) {
        emit_audio_status(*stream.app, stream.serial, AudioState::Unavailable,
                          "No sound output on this computer: " + player.error().text);
        return;
    }
    emit_audio_status(*stream.app, stream.serial, AudioState::Playing, std::nullopt);

    play_packets(stream, reader, *queue);
    // In this order: the output thread ends, the queue goes, the connection closes.
    player->close();
    queue.reset();
    stream.audio.reset();
}

}  // namespace audio
