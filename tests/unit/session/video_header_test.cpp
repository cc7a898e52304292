/*
 * Checks how codec ids become names and which ids are refused, how a 64-byte device name field
 * becomes text, and that session ids are formatted and drawn within 31 bits.
 */
#include "session/video_header.hpp"

#include "session/scid.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

namespace {

TEST(VideoHeader, NamesTheCodec)
{
    struct Case {
        const char* name;
        std::uint32_t id;
        std::string text;
    };
    // When the first byte is zero only the last three bytes form the name: id 2 is 00 00 00 02, so
    // its name is the three bytes 00 00 02, zeros kept. In 0x68FF3634 the byte FF is not valid
    // UTF-8 and becomes U+FFFD.
    const Case cases[] = {
        {"h264", 0x68323634, "h264"},
        {"h265", 0x68323635, "h265"},
        {"first byte zero: the last three", 0x00726177, "raw"},
        {"id 2", 2, std::string("\0\0\x02", 3)},
        {"four other bytes", 0x61763031, "av01"},
        {"invalid UTF-8 replaced", 0x68FF3634, "h\xEF\xBF\xBD" "64"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session::codec_name(row.id), row.text);
    }
    // Ids 0 and 1 are refused, and 2 is not.
    EXPECT_TRUE(session::codec_refused(0));
    EXPECT_TRUE(session::codec_refused(1));
    EXPECT_FALSE(session::codec_refused(2));
}

TEST(VideoHeader, DeviceNameStopsAtTheFirstZeroAndReplacesInvalidUtf8)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string device_name;
    };
    const Case cases[] = {
        {"padded", "Pixel 8", "Pixel 8"},
        {"64 bytes without a zero", std::string(64, 'A'), std::string(64, 'A')},
        {"invalid sequences", "Caf\xC3 \xE2\x82 ok \xF0\x9F\x98\x80", "Caf\xEF\xBF\xBD \xEF\xBF\xBD ok \xF0\x9F\x98\x80"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The array starts zeroed, so shorter names are followed by zeros, while 64 'A's fill it
        // and leave no terminating zero.
        std::array<std::uint8_t, 64> name{};
        std::copy(row.bytes.begin(), row.bytes.end(), name.begin());
        std::array<std::uint8_t, 4> codec{0x68, 0x32, 0x36, 0x34};
        auto header = session::parse_video_header(name, codec);
        EXPECT_EQ(header.device_name, row.device_name);
        EXPECT_EQ(header.codec_id, 0x68323634u);
    }
}

TEST(Scid, IsThirtyOneBitsWrittenAsEightLowerCaseHexDigits)
{
    EXPECT_EQ(session::scid_text(0x0000abcd), "0000abcd");
    EXPECT_EQ(session::scid_text(0x7fffffff), "7fffffff");
    // Of 50 draws more than 45 must differ; the set removes repeats, and the margin allows a few
    // chance collisions.
    std::set<std::uint32_t> drawn;
    for (int i = 0; i < 50; ++i) {
        std::uint32_t scid = session::draw_scid();
        EXPECT_LT(scid, 0x80000000u);
        drawn.insert(scid);
    }
    EXPECT_GT(drawn.size(), 45u) << "ids repeat";
}

}  // namespace
