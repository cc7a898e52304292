#pragma once
// The phone's sound on its way to the output: PcmQueue holds stereo float frames between the sound thread,
// which appends each packet (enqueue_pcm), and the output callback, which takes them from the front.
//
// Threads: the sound thread and the output thread share one queue through a shared_ptr. Every access
// goes through PcmQueue::Locked, which holds the queue's mutex for as long as it lives: the sound thread
// for one packet, the output callback for one whole callback. No other lock is taken while it is held.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace audio {

// One frame of the phone's sound: each sample is the phone's 16-bit value times 2^-15.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const StereoFrame&) const = default;
};

// Room allocated up front: 300 ms of the phone's 48,000 Hz.
inline constexpr std::size_t pcm_queue_capacity = 14'400;
// After a packet, more frames than this (150 ms) are cut back to the newest `pcm_queue_keep_after_trim`.
inline constexpr std::size_t pcm_queue_trim_above = 7'200;
inline constexpr std::size_t pcm_queue_keep_after_trim = 1'920;

class PcmQueue {
public:
    // A ring of `capacity` frames, allocated now. It grows (reallocates) only when a push finds it full.
    explicit PcmQueue(std::size_t capacity = pcm_queue_capacity);
    PcmQueue(const PcmQueue&) = delete;
    PcmQueue& operator=(const PcmQueue&) = delete;

    // The queue under its lock. Taking frames and reading the size never allocate or free memory.
    class Locked {
    public:
        std::size_t size() const { return m_queue.m_size; }
        bool empty() const { return m_queue.m_size == 0; }
        std::size_t capacity() const { return m_queue.m_slots.size(); }

        // Expects a non-empty queue.
        StereoFrame pop_front();
        void push_back(StereoFrame frame);
        // Drops the oldest frames so that at most `count` remain.
        void keep_newest(std::size_t count);

    private:
        friend class PcmQueue;
        explicit Locked(PcmQueue& queue) : m_lock(queue.m_mutex), m_queue(queue) {}

        std::unique_lock<std::mutex> m_lock;
        PcmQueue& m_queue;
    };

    // Blocks until the lock is free.
    Locked lock() { return Locked(*this); }

private:
    void grow();

    std::mutex m_mutex;
    // Guarded by m_mutex: the frames are m_slots[m_head], m_slots[m_head + 1], … (wrapping), m_size of them.
    std::vector<StereoFrame> m_slots;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

// Appends the whole 4-byte frames of one PCM payload (left then right, signed 16-bit little-endian; bytes
// after the last whole frame are ignored) under the queue's lock, then cuts the queue back to the newest
// 1,920 frames when it holds more than 7,200.
void enqueue_pcm(PcmQueue& queue, std::span<const std::uint8_t> payload);

}  // namespace audio
