#pragma once
// The boxes of a QuickTime movie file, one small pure function per box. Each returns the finished bytes
// of its box (32-bit size including the 8-byte header, the 4-character type, the payload); all integers
// are big-endian. Full boxes start their payload with version 0 and 24 bits of flags.

#include <cstdint>
#include <functional>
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

// The sample tables, appended to `out`.
void append_stts(Bytes& out, std::span<const SttsEntry> entries);
void append_stsc(Bytes& out, std::span<const StscEntry> entries);

}  // namespace recorder
