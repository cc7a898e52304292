/*
 * Reads an Annex B H.264 file from the source tree and groups its NAL units. split_nals finds each
 * start code and records every unit's type and byte range. load_h264_fixture then walks those
 * ranges in order: it copies SPS and PPS units into the configuration while no access unit exists
 * yet, and collects every other unit until a slice closes the access unit. stream_packet puts a
 * big-endian header in front of a payload.
 */
#include "h264_fixture.hpp"

#include "base/big_endian.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <utility>

namespace e2e {

namespace {

std::vector<std::uint8_t> read_fixture(const std::string& name)
{
    const char* source = std::getenv("VELACAST_SOURCE_DIR");
    if (!source) throw std::runtime_error("VELACAST_SOURCE_DIR is not set");
    std::ifstream in(std::string(source) + "/tests/fixtures/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the fixture " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Nal {
    int kind;
    std::size_t begin;
    std::size_t end;
};

// The NAL units with their start codes; a four-byte start code's leading zero belongs to its unit.
std::vector<Nal> split_nals(const std::vector<std::uint8_t>& data)
{
    std::vector<std::size_t> starts;
    // After a match the scan jumps past all three bytes, so one start code is never found twice.
    for (std::size_t i = 0; i + 3 <= data.size();) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i);
            i += 3;
        } else {
            ++i;
        }
    }
    std::vector<Nal> nals;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t start = starts[i];
        // For example, with bytes 00 00 00 01 at offsets 10 to 13, the match is at 11, so start is
        // 11 and begin is 10.
        std::size_t begin = start > 0 && data[start - 1] == 0 ? start - 1 : start;
        bool last = i + 1 == starts.size();
        std::size_t end = last ? data.size() : starts[i + 1];
        // A zero just before the next start code is that unit's leading zero, so the current unit
        // ends one byte earlier.
        if (!last && data[end - 1] == 0) --end;
        // The header byte follows the start code, and its low five bits are the nal_unit_type.
        // at() throws when a start code ends the data.
        nals.push_back({data.at(start + 3) & 0x1F, begin, end});
    }
    return nals;
}

}  // namespace

H264Fixture load_h264_fixture(const std::string& name)
{
    std::smatch size;
    // The first "<digits>x<digits>" in the name gives the size, so "video_320x240.h264" yields a
    // width of 320 and a height of 240.
    if (!std::regex_search(name, size, std::regex(R"((\d+)x(\d+))"))) throw std::runtime_error("no size in " + name);
    H264Fixture fixture;
    fixture.width = static_cast<std::uint32_t>(std::stoul(size[1]));
    fixture.height = static_cast<std::uint32_t>(std::stoul(size[2]));
    const auto data = read_fixture(name);
    std::vector<std::uint8_t> pending;
    for (const Nal& nal : split_nals(data)) {
        // Types 7 and 8 are the SPS and PPS. Those that come after the first access unit are
        // dropped.
        if (nal.kind == 7 || nal.kind == 8) {
            if (fixture.units.empty()) fixture.config.insert(fixture.config.end(), data.begin() + nal.begin, data.begin() + nal.end);
            continue;
        }
        pending.insert(pending.end(), data.begin() + nal.begin, data.begin() + nal.end);
        // Type 1 is a non-IDR slice and type 5 an IDR slice. std::exchange moves the gathered
        // bytes into the unit and leaves pending empty for the next one. Units that come after the
        // last slice never reach the result.
        if (nal.kind == 1 || nal.kind == 5) fixture.units.push_back({nal.kind == 5, std::exchange(pending, {})});
    }
    return fixture;
}

std::vector<std::uint8_t> stream_packet(std::uint64_t value, std::uint32_t size, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> bytes;
    // 12 bytes are the 8-byte value plus the 4-byte size.
    bytes.reserve(12 + payload.size());
    append_be(bytes, value);
    append_be(bytes, size);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace e2e
