#include "recorder/movie_boxes.hpp"

#include "base/big_endian.hpp"

#include <array>

namespace recorder {

namespace {

// The unity matrix of mvhd and tkhd, in 16.16 and 2.30 fixed point.
constexpr std::array<std::uint32_t, 9> unity_matrix{0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

void put_matrix(ByteWriter& out)
{
    for (std::uint32_t value : unity_matrix) out.u32(value);
}

void append(Bytes& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

ByteWriter& ByteWriter::u8(std::uint8_t value)
{
    m_out.push_back(value);
    return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t value)
{
    append_be(m_out, value);
    return *this;
}

ByteWriter& ByteWriter::u24(std::uint32_t value)
{
    return u8((value >> 16) & 0xFF).u16(value & 0xFFFF);
}

ByteWriter& ByteWriter::u32(std::uint32_t value)
{
    append_be(m_out, value);
    return *this;
}

ByteWriter& ByteWriter::u64(std::uint64_t value)
{
    append_be(m_out, value);
    return *this;
}

ByteWriter& ByteWriter::zeros(std::size_t count)
{
    m_out.insert(m_out.end(), count, 0);
    return *this;
}

ByteWriter& ByteWriter::bytes(std::span<const std::uint8_t> value)
{
    append(m_out, value);
    return *this;
}

ByteWriter& ByteWriter::fourcc(std::string_view type)
{
    for (char c : type.substr(0, 4)) u8(static_cast<std::uint8_t>(c));
    return *this;
}

BoxScope::BoxScope(Bytes& out, std::string_view type) : m_out(out), m_start(out.size())
{
    ByteWriter(m_out).u32(0).fourcc(type);  // the size is patched on close
}

BoxScope::BoxScope(Bytes& out, std::string_view type, std::uint32_t flags) : BoxScope(out, type)
{
    ByteWriter(m_out).u8(0).u24(flags);  // version, flags
}

BoxScope::~BoxScope()
{
    write_be(static_cast<std::uint32_t>(m_out.size() - m_start), &m_out[m_start]);  // size of the whole box
}

Bytes make_box(std::string_view type, std::span<const std::uint8_t> payload)
{
    Bytes box;
    box.reserve(payload.size() + 8);
    ByteWriter(box)
        .u32(static_cast<std::uint32_t>(payload.size() + 8))  // size of the whole box
        .fourcc(type)
        .bytes(payload);
    return box;
}

Bytes make_full_box(std::string_view type, std::uint32_t flags, std::span<const std::uint8_t> payload)
{
    Bytes full;
    ByteWriter(full)
        .u8(0)       // version
        .u24(flags)  // flags
        .bytes(payload);
    return make_box(type, full);
}

Bytes build_ftyp()
{
    Bytes payload;
    ByteWriter(payload)
        .fourcc("qt  ")   // major brand
        .u32(0x200)       // minor version
        .fourcc("qt  ");  // the one compatible brand
    return make_box("ftyp", payload);
}

Bytes build_mdat_header(std::uint64_t size)
{
    Bytes header;
    ByteWriter(header)
        .u32(1)  // the size is the 64-bit one below
        .fourcc("mdat")
        .u64(size);  // the whole box, this header included
    return header;
}

Bytes sample_entry_prefix()
{
    Bytes prefix;
    ByteWriter(prefix)
        .zeros(6)  // reserved
        .u16(1);   // data reference index
    return prefix;
}

Bytes build_avcc(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps)
{
    // The SPS holds at least 4 bytes (profile, constraints, level after the NAL header).
    Bytes payload;
    ByteWriter(payload)
        .u8(1)       // configuration version
        .u8(sps[1])  // profile
        .u8(sps[2])  // profile compatibility
        .u8(sps[3])  // level
        .u8(0xFF)    // six reserved bits, then NAL lengths of 4 bytes
        .u8(0xE1)    // three reserved bits, then one SPS
        .u16(static_cast<std::uint16_t>(sps.size()))
        .bytes(sps)
        .u8(1)  // one PPS
        .u16(static_cast<std::uint16_t>(pps.size()))
        .bytes(pps);
    return make_box("avcC", payload);
}

Bytes build_avc1(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> sps,
                 std::span<const std::uint8_t> pps)
{
    Bytes payload = sample_entry_prefix();
    ByteWriter out(payload);
    out.zeros(16)                                   // version, revision, vendor, temporal and spatial quality
        .u16(width & 0xFFFF)                        // width
        .u16(height & 0xFFFF)                       // height
        .u32(0x00480000)                            // horizontal resolution, 72 dpi
        .u32(0x00480000)                            // vertical resolution, 72 dpi
        .u32(0)                                     // data size
        .u16(1)                                     // frame count
        .u8(4).fourcc("H264").zeros(27)             // compressor name, a Pascal string in 32 bytes
        .u16(0x0018)                                // depth
        .u16(0xFFFF)                                // color table ID: none
        .bytes(build_avcc(sps, pps));
    return make_box("avc1", payload);
}

Bytes build_sowt()
{
    Bytes payload = sample_entry_prefix();
    ByteWriter(payload)
        .u16(0)            // version
        .u16(0)            // revision level
        .u32(0)            // vendor
        .u16(2)            // channels
        .u16(16)           // bits per sample
        .u16(0)            // compression ID
        .u16(0)            // packet size
        .u32(0xBB800000);  // sample rate, 48,000 in 16.16 fixed point
    return make_box("sowt", payload);
}

Bytes build_stsd(std::span<const std::uint8_t> entry)
{
    Bytes payload;
    ByteWriter(payload).u32(1).bytes(entry);  // entry count, the entry
    return make_full_box("stsd", 0, payload);
}

void append_stts(Bytes& out, std::span<const SttsEntry> entries)
{
    BoxScope stts(out, "stts", 0);
    ByteWriter writer(out);
    writer.u32(static_cast<std::uint32_t>(entries.size()));  // entry count
    for (const auto& entry : entries) writer.u32(entry.sample_count).u32(entry.sample_duration);
}

Bytes build_stts(std::span<const SttsEntry> entries)
{
    Bytes out;
    append_stts(out, entries);
    return out;
}

Bytes build_stss(std::span<const std::uint32_t> sample_numbers)
{
    Bytes out;
    append_stss(out, static_cast<std::uint32_t>(sample_numbers.size()), sample_numbers);
    return out;
}

void append_stsc(Bytes& out, std::span<const StscEntry> entries)
{
    BoxScope stsc(out, "stsc", 0);
    ByteWriter writer(out);
    writer.u32(static_cast<std::uint32_t>(entries.size()));  // entry count
    for (const auto& entry : entries)
        writer.u32(entry.first_chunk).u32(entry.samples_per_chunk).u32(1);  // description index 1
}

Bytes build_stsc(std::span<const StscEntry> entries)
{
    Bytes out;
    append_stsc(out, entries);
    return out;
}

Bytes build_stsz(std::uint32_t sample_size, std::uint32_t sample_count, std::span<const std::uint32_t> sizes)
{
    Bytes out;
    append_stsz(out, sample_size, sample_count, sizes);
    return out;
}

Bytes build_co64(std::span<const std::uint64_t> offsets)
{
    Bytes out;
    append_co64(out, offsets);
    return out;
}

Bytes build_hdlr(std::string_view component_type, std::string_view subtype, std::string_view name)
{
    Bytes payload;
    ByteWriter(payload)
        .fourcc(component_type)
        .fourcc(subtype)
        .zeros(12)  // manufacturer, flags, flags mask
        .u8(static_cast<std::uint8_t>(name.size()))  // the name, a Pascal string without padding
        .bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    return make_full_box("hdlr", 0, payload);
}

Bytes build_data_info()
{
    Bytes url = make_full_box("url ", 1, {});  // flag 1: the media lies in this file
    Bytes dref_payload;
    ByteWriter(dref_payload).u32(1).bytes(url);  // entry count, the entry
    Bytes dref = make_full_box("dref", 0, dref_payload);
    Bytes out = build_hdlr("dhlr", "url ", "DataHandler");
    append(out, make_box("dinf", dref));
    return out;
}

Bytes build_vmhd()
{
    Bytes payload;
    ByteWriter(payload).u16(0).zeros(6);  // graphics mode, opcolor
    return make_full_box("vmhd", 1, payload);
}

Bytes build_smhd()
{
    Bytes payload;
    ByteWriter(payload).u16(0).u16(0);  // balance, reserved
    return make_full_box("smhd", 0, payload);
}

Bytes build_mvhd(std::uint32_t duration, std::uint32_t next_track_id)
{
    Bytes payload;
    ByteWriter out(payload);
    out.u32(0).u32(0)   // creation and modification time
        .u32(1000)      // time scale: milliseconds
        .u32(duration)  // duration
        .u32(0x00010000)  // preferred rate 1.0
        .u16(0x0100)      // preferred volume 1.0
        .zeros(10);       // reserved
    put_matrix(out);
    out.zeros(24)             // preview, poster, selection and current times
        .u32(next_track_id);  // next track ID
    return make_full_box("mvhd", 0, payload);
}

Bytes build_tkhd(const TrackHeader& track)
{
    Bytes payload;
    ByteWriter out(payload);
    out.u32(0).u32(0)           // creation and modification time
        .u32(track.track_id)    // track ID
        .u32(0)                 // reserved
        .u32(track.track_duration)
        .zeros(8)               // reserved
        .u16(0)                 // layer
        .u16(0)                 // alternate group
        .u16(track.volume)      // volume
        .u16(0);                // reserved
    put_matrix(out);
    out.u32((track.width & 0xFFFF) << 16)    // width, 16.16 fixed point
        .u32((track.height & 0xFFFF) << 16);  // height, 16.16 fixed point
    return make_full_box("tkhd", 3, payload);  // flags: enabled, in movie
}

Bytes build_mdhd(std::uint32_t time_scale, std::uint32_t duration)
{
    Bytes payload;
    ByteWriter(payload)
        .u32(0).u32(0)    // creation and modification time
        .u32(time_scale)  // time scale
        .u32(duration)    // duration in media units
        .u16(0x55C4)      // language: "und"
        .u16(0);          // quality
    return make_full_box("mdhd", 0, payload);
}

void append_trak(Bytes& out, const TrackHeader& track, const std::function<void(Bytes&)>& append_minf)
{
    BoxScope trak(out, "trak");
    append(out, build_tkhd(track));
    BoxScope mdia(out, "mdia");
    append(out, build_mdhd(track.time_scale, track.media_duration));
    append(out, build_hdlr("mhlr", track.subtype, track.handler_name));
    BoxScope minf(out, "minf");
    append_minf(out);
}

Bytes build_trak(const TrackHeader& track, std::span<const std::uint8_t> minf_payload)
{
    Bytes out;
    append_trak(out, track, [&](Bytes& minf) { append(minf, minf_payload); });
    return out;
}

}  // namespace recorder
