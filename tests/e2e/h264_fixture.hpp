#pragma once
// The H.264 test streams of tests/fixtures cut the way the fake mirroring server cuts them: the SPS and
// PPS before the first slice form the configuration, and every other NAL unit stays with the access unit
// that its slice ends. Tests compare what the page receives against this; benchmarks replay it.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct AccessUnit {
    bool key = false;  // an IDR slice
    std::vector<std::uint8_t> bytes;
};

struct H264Fixture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> config;
    std::vector<AccessUnit> units;
};

// Reads tests/fixtures/<name> (the size comes from the name, "video_<w>x<h>.h264"). Throws
// std::runtime_error when the file cannot be read.
H264Fixture load_h264_fixture(const std::string& name);

// A StreamFrameHeader (big-endian u64 value, u32 size) followed by the payload.
std::vector<std::uint8_t> stream_packet(std::uint64_t value, std::uint32_t size, const std::vector<std::uint8_t>& payload = {});

}  // namespace e2e
