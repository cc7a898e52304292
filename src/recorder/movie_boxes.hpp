#pragma once
// The boxes of a QuickTime movie file, one small pure function per box. Each returns the finished bytes
// of its box (32-bit size including the 8-byte header, the 4-character type, the payload); all integers
// are big-endian. Full boxes start their payload with version 0 and 24 bits of flags.

#include <cstdint>
#include <functional>
#include <ranges>
#include <span>
#include <string_view>
#include <vector>

namespace recorder {

using Bytes = std::vector<std::uint8_t>;

// Appends big-endian integers and raw bytes to a byte string.
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : m_out(out) {}
    ByteWriter& u8(std::uint8_t value);
    ByteWriter& u16(std::uint16_t value);
    ByteWriter& u24(std::uint32_t value);
    ByteWriter& u32(std::uint32_t value);
    ByteWriter& u64(std::uint64_t value);
    ByteWriter& zeros(std::size_t count);
    ByteWriter& bytes(std::span<const std::uint8_t> value);
    ByteWriter& fourcc(std::string_view type);  // exactly 4 characters

private:
    Bytes& m_out;
};

// Writes one box in place at the end of a byte string: its header when the scope opens, its size
// patched when the scope closes. Nested scopes build a box tree in one buffer, without copying the
// contents at every level.
class BoxScope {
public:
    BoxScope(Bytes& out, std::string_view type);
    // A full box: version 0 and the 24 bits of `flags` open its payload.
    BoxScope(Bytes& out, std::string_view type, std::uint32_t flags);
    ~BoxScope();
    BoxScope(const BoxScope&) = delete;
    BoxScope& operator=(const BoxScope&) = delete;

private:
    Bytes& m_out;
    std::size_t m_start;
};

struct SttsEntry {
    std::uint32_t sample_count;
    std::uint32_t sample_duration;
    bool operator==(const SttsEntry&) const = default;
};

struct StscEntry {
    std::uint32_t first_chunk;
    std::uint32_t samples_per_chunk;
    bool operator==(const StscEntry&) const = default;
};

// What the track builders need besides the sample tables.
struct TrackHeader {
    std::uint32_t track_id;
    std::uint32_t track_duration;  // in the movie's time scale (milliseconds)
    std::uint16_t volume;          // 0 for video, 0x0100 for sound
    std::uint32_t width;           // video size in pixels; 0 for sound
    std::uint32_t height;
    std::uint32_t media_duration;  // in the media's time scale
    std::uint32_t time_scale;
    std::string_view subtype;       // "vide" or "soun"
    std::string_view handler_name;  // "VideoHandler" or "SoundHandler"
};

Bytes make_box(std::string_view type, std::span<const std::uint8_t> payload);
Bytes make_full_box(std::string_view type, std::uint32_t flags, std::span<const std::uint8_t> payload);

// The 20-byte ftyp box: brand "qt  ", minor version 0x200, one compatible brand "qt  ".
Bytes build_ftyp();
// The 16-byte header of an mdat box with a 64-bit size (32-bit size 1, "mdat", the 64-bit size).
Bytes build_mdat_header(std::uint64_t size);

// The 8 bytes that open every sample description: 6 zero bytes, data reference index 1.
Bytes sample_entry_prefix();
Bytes build_avcc(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
Bytes build_avc1(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> sps,
                 std::span<const std::uint8_t> pps);
// 16-bit stereo little-endian PCM at 48,000 Hz.
Bytes build_sowt();

Bytes build_stsd(std::span<const std::uint8_t> entry);
Bytes build_stts(std::span<const SttsEntry> entries);
Bytes build_stss(std::span<const std::uint32_t> sample_numbers);
Bytes build_stsc(std::span<const StscEntry> entries);
// `sizes` is empty when every sample has `sample_size`.
Bytes build_stsz(std::uint32_t sample_size, std::uint32_t sample_count, std::span<const std::uint32_t> sizes);
Bytes build_co64(std::span<const std::uint64_t> offsets);

Bytes build_hdlr(std::string_view component_type, std::string_view subtype, std::string_view name);
// The data handler ("dhlr", "url ", "DataHandler") followed by the dinf box that points into this file.
Bytes build_data_info();
Bytes build_vmhd();
Bytes build_smhd();

Bytes build_mvhd(std::uint32_t duration, std::uint32_t next_track_id);
Bytes build_tkhd(const TrackHeader& track);
Bytes build_mdhd(std::uint32_t time_scale, std::uint32_t duration);
// trak with tkhd (flags 3) and mdia (mdhd, media hdlr, minf with `minf_payload`).
Bytes build_trak(const TrackHeader& track, std::span<const std::uint8_t> minf_payload);
// The same, appended to `out`, with minf's payload appended by `append_minf`.
void append_trak(Bytes& out, const TrackHeader& track, const std::function<void(Bytes&)>& append_minf);

// The sample tables, appended to `out`. The three long ones take any range of their entries, so that
// a movie's tables are written straight from its own records, without a copy of each table.
void append_stts(Bytes& out, std::span<const SttsEntry> entries);
void append_stsc(Bytes& out, std::span<const StscEntry> entries);

// stss: `entry_count` 1-based sample numbers, those of `numbers`.
template <std::ranges::input_range Numbers>
void append_stss(Bytes& out, std::uint32_t entry_count, Numbers&& numbers)
{
    BoxScope stss(out, "stss", 0);
    ByteWriter writer(out);
    writer.u32(entry_count);  // entry count
    for (std::uint32_t number : numbers) writer.u32(number);  // 1-based sample number
}

// stsz: every sample has `sample_size`, or, when it is 0, its own size of `sizes`.
template <std::ranges::input_range Sizes>
void append_stsz(Bytes& out, std::uint32_t sample_size, std::uint32_t sample_count, Sizes&& sizes)
{
    BoxScope stsz(out, "stsz", 0);
    ByteWriter writer(out);
    writer.u32(sample_size).u32(sample_count);
    for (std::uint32_t size : sizes) writer.u32(size);
}

// co64: one 64-bit file offset per chunk.
template <std::ranges::sized_range Offsets>
void append_co64(Bytes& out, Offsets&& offsets)
{
    BoxScope co64(out, "co64", 0);
    ByteWriter writer(out);
    writer.u32(static_cast<std::uint32_t>(std::ranges::size(offsets)));  // entry count
    for (std::uint64_t offset : offsets) writer.u64(offset);
}

}  // namespace recorder
