/*
 * Compares the QuickTime box builders with golden bytes. Small boxes are checked whole, and the
 * movie header, track header and video sample entry are assembled from fixed parts plus the shared
 * identity matrix. A full track box is then checked through the sizes and offsets of its nested
 * boxes. The SPS and PPS defined at the top feed both the avcC box and the avc1 entry that ends
 * with it.
 */
#include "golden.hpp"
#include "recorder/movie_boxes.hpp"

#include <gtest/gtest.h>

namespace recorder {
namespace {

using recorder_test::golden;
using recorder_test::be_field;

// Shared by the avcC and avc1 checks, so the expected avc1 can append an avcC built from the same
// inputs.
const Bytes sps = golden("67 42 c0 1e");
const Bytes pps = golden("68 ce 3c 80");

// Every expected box begins with its own total size. For stts that is 8 header bytes, 4 of version
// and flags, a 4-byte count and one 8-byte entry, 24 = 0x18 in all.
TEST(MovieBoxes, SmallBoxesMatchTheirGoldenBytes)
{
    const SttsEntry stts[] = {{2, 1500}};
    const std::uint32_t keys[] = {1, 31};
    // Each stsc entry is written as first chunk, frames per chunk and description index 1, so
    // three runs take 12 bytes each: 16 + 36 = 52 = 0x34.
    const StscEntry stsc[] = {{1, 960}, {3, 480}, {4, 960}};
    const std::uint32_t sizes[] = {10, 20};
    // The second offset is 2^32, which fits only because co64 entries are 64 bits wide.
    const std::uint64_t offsets[] = {36, 0x100000000};
    struct Row {
        const char* name;
        Bytes built;
        Bytes expected;
    } rows[] = {
        {"ftyp", build_ftyp(), golden(R"(00000014 "ftyp" "qt  " 00000200 "qt  ")")},
        {"mdat header", build_mdat_header(0x123456789), golden(R"(00000001 "mdat" 0000000123456789)")},
        {"sample entry prefix", sample_entry_prefix(), golden("000000000000 0001")},
        {"avcC", build_avcc(sps, pps),
         golden(R"(0000001b "avcC" 01 42 c0 1e ff e1 0004 6742c01e 01 0004 68ce3c80)")},
        {"sowt", build_sowt(),
         golden(R"(00000024 "sowt" 000000000000 0001 0000 0000 00000000 0002 0010 0000 0000 bb800000)")},
        {"stsd", build_stsd(golden("aabb")), golden(R"(00000012 "stsd" 00000000 00000001 aabb)")},
        {"stts", build_stts(stts), golden(R"(00000018 "stts" 00000000 00000001 00000002 000005dc)")},
        {"stss", build_stss(keys), golden(R"(00000018 "stss" 00000000 00000002 00000001 0000001f)")},
        {"stss empty", build_stss({}), golden(R"(00000010 "stss" 00000000 00000000)")},
        {"stsc", build_stsc(stsc),
         golden(R"(00000034 "stsc" 00000000 00000003 00000001 000003c0 00000001
                   00000003 000001e0 00000001 00000004 000003c0 00000001)")},
        {"stsc empty", build_stsc({}), golden(R"(00000010 "stsc" 00000000 00000000)")},
        {"stsz table", build_stsz(0, 2, sizes), golden(R"(0000001c "stsz" 00000000 00000000 00000002 0000000a 00000014)")},
        {"stsz fixed", build_stsz(4, 960, {}), golden(R"(00000014 "stsz" 00000000 00000004 000003c0)")},
        {"co64", build_co64(offsets),
         golden(R"(00000020 "co64" 00000000 00000002 0000000000000024 0000000100000000)")},
        {"hdlr", build_hdlr("mhlr", "vide", "VideoHandler"),
         golden(R"(0000002d "hdlr" 00000000 "mhlr" "vide" 000000000000000000000000 0c "VideoHandler")")},
        {"data info", build_data_info(),
         golden(R"(0000002c "hdlr" 00000000 "dhlr" "url " 000000000000000000000000 0b "DataHandler"
                   00000024 "dinf" 0000001c "dref" 00000000 00000001 0000000c "url " 00000001)")},
        {"vmhd", build_vmhd(), golden(R"(00000014 "vmhd" 00000001 0000 000000000000)")},
        {"smhd", build_smhd(), golden(R"(00000010 "smhd" 00000000 0000 0000)")},
        {"mdhd", build_mdhd(90000, 3000),
         golden(R"(00000020 "mdhd" 00000000 00000000 00000000 00015f90 00000bb8 55c4 0000)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.built, row.expected);
    }
}

// Identity matrix in the 9-value fixed-point layout that both mvhd and tkhd contain.
const Bytes unity_matrix = golden("00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000");

TEST(MovieBoxes, MovieHeaderHasItsFieldsInPlace)
{
    // build_mvhd(33, 3) puts time scale 1000 (0x3e8) and duration 33 (0x21) here. The last field
    // of the tail is the next track ID, 3.
    Bytes expected = golden(R"(0000006c "mvhd" 00000000 00000000 00000000 000003e8 00000021 00010000 0100
                               00000000000000000000)");
    expected.insert(expected.end(), unity_matrix.begin(), unity_matrix.end());
    const Bytes tail = golden("000000000000000000000000000000000000000000000000 00000003");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(build_mvhd(33, 3), expected);
}

TEST(MovieBoxes, TrackHeaderWritesSizeInFixedPointAndFlagsThree)
{
    // A width of 0x10280 checks truncation: only 0x0280 = 640 reaches the box, as 0x02800000 in
    // 16.16 fixed point. Track duration 2000 appears as 0x7d0, and flags 3 sit in the version
    // word.
    const TrackHeader track{.track_id = 1, .track_duration = 2000, .volume = 0, .width = 0x10280, .height = 240,
                            .media_duration = 180000, .time_scale = 90000, .subtype = "vide",
                            .handler_name = "VideoHandler"};
    Bytes expected = golden(R"(0000005c "tkhd" 00000003 00000000 00000000 00000001 00000000 000007d0
                               0000000000000000 0000 0000 0000 0000)");
    expected.insert(expected.end(), unity_matrix.begin(), unity_matrix.end());
    const Bytes size = golden("02800000 00f00000");  // only the low 16 bits of the width count
    expected.insert(expected.end(), size.begin(), size.end());
    EXPECT_EQ(build_tkhd(track), expected);
}

TEST(MovieBoxes, SampleDescriptionOfVideoEndsWithAvcC)
{
    const Bytes avc1 = build_avc1(320, 240, sps, pps);
    // 320 and 240 appear as 0x0140 and 0x00f0. The compressor name is a length byte of 4 and its
    // text, padded with 27 zeros to 32 bytes. The total is 86 bytes before the 27-byte avcC, so
    // 113 = 0x71.
    Bytes expected = golden(R"(00000071 "avc1" 000000000000 0001 00000000000000000000000000000000 0140 00f0
                               00480000 00480000 00000000 0001 04 "H264")");
    expected.insert(expected.end(), 27, 0);
    const Bytes tail = golden("0018 ffff");
    expected.insert(expected.end(), tail.begin(), tail.end());
    const Bytes avcc = build_avcc(sps, pps);
    expected.insert(expected.end(), avcc.begin(), avcc.end());
    EXPECT_EQ(avc1, expected);
}

TEST(MovieBoxes, TrakNestsHeaderMediaAndInformation)
{
    const TrackHeader track{.track_id = 2, .track_duration = 0, .volume = 0x0100, .width = 0, .height = 0,
                            .media_duration = 0, .time_scale = 48000, .subtype = "soun",
                            .handler_name = "SoundHandler"};
    const Bytes minf_payload = golden("01020304");
    const Bytes trak = build_trak(track, minf_payload);
    // trak(8) tkhd(92) mdia(8) mdhd(32) hdlr(45) minf(8 + 4)
    ASSERT_EQ(trak.size(), 8u + 92 + 8 + 32 + 45 + 12);
    EXPECT_EQ(be_field(trak, 0, 4), trak.size());
    EXPECT_EQ(Bytes(trak.begin() + 4, trak.begin() + 8), golden(R"("trak")"));
    EXPECT_EQ(Bytes(trak.begin() + 104, trak.begin() + 108), golden(R"("mdia")"));
    // mdia starts at 100, right after the 8-byte trak header and the 92-byte tkhd. Its size covers
    // its own header plus mdhd, hdlr and minf.
    EXPECT_EQ(be_field(trak, 100, 4), 8u + 32 + 45 + 12);
    // The time scale is 20 bytes into mdhd: after the 8-byte header, 4 bytes of version and flags,
    // and two 4-byte times.
    EXPECT_EQ(be_field(trak, 8 + 92 + 8 + 20, 4), 48000u);  // mdhd time scale
    // minf comes last in the trak and carries the given payload unchanged after its own 8-byte
    // header.
    EXPECT_EQ(Bytes(trak.end() - 12, trak.end()), golden(R"(0000000c "minf" 01020304)"));
}

}  // namespace
}  // namespace recorder
