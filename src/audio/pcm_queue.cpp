/*
 * Implements PcmQueue's ring of frames and the decoding of the phone's PCM payloads into it; every
 * operation runs through a Locked handle, so head and size are only changed under the mutex.
 */
#include "audio/pcm_queue.hpp"

namespace audio {

// At least one slot, because every index is taken modulo m_slots.size().
PcmQueue::PcmQueue(std::size_t capacity) : m_slots(capacity == 0 ? 1 : capacity) {}

StereoFrame PcmQueue::Locked::pop_front()
{
    PcmQueue& queue = m_queue;
    StereoFrame frame = queue.m_slots[queue.m_head];
    queue.m_head = (queue.m_head + 1) % queue.m_slots.size();
    --queue.m_size;
    return frame;
}

void PcmQueue::Locked::push_back(StereoFrame frame)
{
    PcmQueue& queue = m_queue;
    if (queue.m_size == queue.m_slots.size()) queue.grow();
    // Example: with 4 slots, head 3 and 2 frames, the new frame goes to slot (3 + 2) % 4 = 1.
    queue.m_slots[(queue.m_head + queue.m_size) % queue.m_slots.size()] = frame;
    ++queue.m_size;
}

void PcmQueue::Locked::keep_newest(std::size_t count)
{
    PcmQueue& queue = m_queue;
    if (queue.m_size <= count) return;
    // Example: 8,000 frames from head 100 in 14,400 slots, cut to 1,920, move the head to 6,180.
    queue.m_head = (queue.m_head + queue.m_size - count) % queue.m_slots.size();
    queue.m_size = count;
}

// Twice the room, frames moved to the start in order.
void PcmQueue::grow()
{
    std::vector<StereoFrame> slots(m_slots.size() * 2);
    for (std::size_t index = 0; index < m_size; ++index) slots[index] = m_slots[(m_head + index) % m_slots.size()];
    m_slots = std::move(slots);
    m_head = 0;
}

namespace {

float phone_sample(const std::uint8_t* bytes)
{
    // The byte pair is assembled little-endian and reinterpreted as signed, so 0x00, 0x80 gives
    // -32,768 and then -1.0.
    auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
    return static_cast<float>(value) * (1.0f / 32768.0f);
}

}  // namespace

void enqueue_pcm(PcmQueue& queue, std::span<const std::uint8_t> payload)
{
    PcmQueue::Locked locked = queue.lock();
    // A 7-byte payload gives one frame; the trailing 3 bytes are skipped.
    const std::size_t frames = payload.size() / 4;
    for (std::size_t index = 0; index < frames; ++index) {
        const std::uint8_t* frame = payload.data() + index * 4;
        locked.push_back({phone_sample(frame), phone_sample(frame + 2)});
    }
    if (locked.size() > pcm_queue_trim_above) locked.keep_newest(pcm_queue_keep_after_trim);
}

}  // namespace audio
