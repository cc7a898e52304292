/*
 * Checks the bytes that serialize_control_msg produces for each message variant, the fixed-point
 * forms of touch pressure and scroll amounts, and how Text and SetClipboard cut their text to a
 * byte cap. Expected bytes are written as spaced hex. Both sides pass through to_hex, so a
 * mismatch prints as readable hex. One test reads the message with json::parse and
 * read_control_msg first, which puts the JSON number's conversion to a float inside the check.
 */
#include "session/control_encoding.hpp"

#include "base/big_endian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using session::ControlMsg;
namespace control = session::control;

// Reads whitespace-separated pairs as base-16 bytes, so "0A 01" gives {10, 1}.
std::vector<std::uint8_t> from_hex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char piece[4];
    for (auto byte : bytes) {
        // Each byte takes three characters plus the terminating NUL, which fills the 4-byte
        // buffer. The last trailing space is removed afterwards, so {10, 1} gives "0A 01".
        std::snprintf(piece, sizeof piece, "%02X ", byte);
        text += piece;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// Every message starts with its type byte, followed by big-endian fields. In the first touch row,
// pointer id -1 becomes eight FF bytes, 100 becomes 00 00 00 64, width 1080 becomes 04 38, and
// pressure 1.0 becomes FF FF. In the scroll row, 1.0 and -1.0 become 08 00 and F8 00.
TEST(ControlEncoding, WritesEveryVariantInItsWireLayout)
{
    struct Row {
        const char* name;
        ControlMsg msg;
        std::string hex;
    };
    const Row rows[] = {
        {"key", control::Key{1, 29, 2, 0x01020304}, "00 01 00 00 00 1D 00 00 00 02 01 02 03 04"},
        {"text", control::Text{"ab"}, "01 00 00 00 02 61 62"},
        {"touch down at full pressure", control::Touch{0, -1, 100, 200, 1080, 2400, 1.0f, 1, 1},
            "02 00 FF FF FF FF FF FF FF FF 00 00 00 64 00 00 00 C8 04 38 09 60 FF FF 00 00 00 01 00 00 00 01"},
        {"touch with a positive pointer id", control::Touch{2, 0x0102030405060708, -2, 0, 0, 0, 0.5f, 0, 0},
            "02 02 01 02 03 04 05 06 07 08 FF FF FF FE 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 00"},
        {"scroll", control::Scroll{-1, 2, 1080, 2400, 1.0f, -1.0f, 0x10},
            "03 FF FF FF FF 00 00 00 02 04 38 09 60 08 00 F8 00 00 00 00 10"},
        {"backOrScreenOn", control::BackOrScreenOn{1}, "04 01"},
        {"expandNotifications", control::ExpandNotifications{}, "05"},
        {"expandSettings", control::ExpandSettings{}, "06"},
        {"collapsePanels", control::CollapsePanels{}, "07"},
        {"setClipboard with paste", control::SetClipboard{0x0102030405060708, "hi", true},
            "09 01 02 03 04 05 06 07 08 01 00 00 00 02 68 69"},
        {"setClipboard without paste", control::SetClipboard{0, "", false}, "09 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"setDisplayPower on", control::SetDisplayPower{true}, "0A 01"},
        {"setDisplayPower off", control::SetDisplayPower{false}, "0A 00"},
        {"rotateDevice", control::RotateDevice{}, "0B"},
        {"resetVideo", control::ResetVideo{}, "11"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(to_hex(session::serialize_control_msg(row.msg)), to_hex(from_hex(row.hex)));
    }
}

// Pressure is scaled by 65536, truncated, and clamped to 0..0xFFFF, with NaN giving 0. For
// example, 0.5 gives 32768 (0x8000), 0.9999 gives 65529.4 and so 0xFFF9, and 1.0 gives 65536,
// which clamps to 0xFFFF.
TEST(ControlEncoding, PressureBecomesUnsignedFixedPoint)
{
    struct Row {
        const char* name;
        float pressure;
        std::uint16_t expected;
    };
    const Row rows[] = {
        {"half", 0.5f, 0x8000},
        {"quarter", 0.25f, 0x4000},
        {"zero", 0.0f, 0x0000},
        {"negative", -0.3f, 0x0000},
        {"one", 1.0f, 0xFFFF},
        {"above one", 2.0f, 0xFFFF},
        {"infinity, as 1e39 becomes", std::numeric_limits<float>::infinity(), 0xFFFF},
        {"just below one truncates", 0.9999f, 0xFFF9},
        {"small value truncates", 1.9f / 65536.0f, 0x0001},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0x0000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session::pressure_to_fixed(row.pressure), row.expected);
    }
}

// The scroll value is divided by 16, scaled by 32768, truncated toward zero, and clamped to the
// int16 range. So 1.0 gives 2048 (0x0800), -16 gives -32768 (0x8000), and 15.9999 gives 32767.8,
// which becomes 0x7FFF.
TEST(ControlEncoding, ScrollBecomesSignedFixedPointOverSixteenSteps)
{
    struct Row {
        const char* name;
        float scroll;
        std::uint16_t expected_bits;
    };
    const Row rows[] = {
        {"sixteen", 16.0f, 0x7FFF},
        {"beyond sixteen", 100.0f, 0x7FFF},
        {"minus sixteen", -16.0f, 0x8000},
        {"beyond minus sixteen", -100.0f, 0x8000},
        {"one", 1.0f, 0x0800},
        {"minus one", -1.0f, 0xF800},
        {"half", 0.5f, 0x0400},
        {"zero", 0.0f, 0x0000},
        {"just below sixteen", 15.9999f, 0x7FFF},
        {"tiny negative truncates toward zero", -1.0f / 65536.0f, 0x0000},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0x0000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The signed result is cast to uint16, so negative values are compared as their
        // two's-complement bits; -2048 shows as 0xF800.
        EXPECT_EQ(static_cast<std::uint16_t>(session::scroll_to_fixed(row.scroll)), row.expected_bits);
    }
}

TEST(ControlEncoding, FixedPointValuesComeFromTheJsonNumbers)
{
    // Through the reader, so that the JSON number's conversion to single precision is part of the test.
    struct Row {
        const char* name;
        std::string json;
        std::string pressure_hex;  // bytes 22 and 23 of the touch
    };
    // 1e39 is beyond float range and becomes infinity, which clamps to FF FF. -1e39 becomes
    // negative infinity and gives 00 00.
    const Row rows[] = {
        {"integer 2", "2", "FF FF"},
        {"beyond single precision", "1e39", "FF FF"},
        {"negative", "-1e39", "00 00"},
        {"half", "0.5", "80 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // In the array form, pressure is the seventh field after the tag. Its two bytes follow
        // type, action, an 8-byte pointer id, 4-byte x and y, and 2-byte width and height:
        // 1+1+8+4+4+2+2 = 22.
        auto value = json::parse(R"(["touch",0,-1,0,0,0,0,)" + row.json + ",0,0]");
        ASSERT_TRUE(value);
        auto msg = session::read_control_msg(*value);
        ASSERT_TRUE(msg) << msg.error().text;
        auto bytes = session::serialize_control_msg(*msg);
        ASSERT_EQ(bytes.size(), 32u);
        EXPECT_EQ(to_hex({bytes.begin() + 22, bytes.begin() + 24}), row.pressure_hex);
    }
}

// Text is cut to the longest prefix of whole UTF-8 characters that fits within the cap. For
// example, 299 ASCII bytes plus a 2-byte character would make 301 bytes, so the character is
// dropped and 299 bytes are sent. 151 two-byte characters make 302 bytes, so 150 of them, 300
// bytes, are sent.
TEST(ControlEncoding, TextsAreCutAtCharacterBoundariesBelowTheirCaps)
{
    struct Row {
        const char* name;
        std::string text;
        bool clipboard;  // SetClipboard (cap 262,130) rather than Text (cap 300)
        std::size_t sent;
    };
    const std::string e_acute = "\xC3\xA9";  // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    const Row rows[] = {
        {"empty", "", false, 0},
        {"301 ASCII bytes", std::string(301, 'a'), false, 300},
        {"exactly 300 bytes", std::string(300, 'a'), false, 300},
        {"299 ASCII and a two-byte character", std::string(299, 'a') + e_acute, false, 299},
        {"298 ASCII and a three-byte character", std::string(298, 'a') + euro, false, 298},
        {"300 ASCII and a four-byte character", std::string(300, 'a') + emoji, false, 300},
        {"two-byte characters ending exactly at the cap", [&] {
             std::string text;
             for (int i = 0; i < 151; ++i) text += e_acute;
             return text;
         }(), false, 300},
        {"clipboard of 262,131 ASCII bytes", std::string(262'131, 'a'), true, 262'130},
        {"clipboard of exactly 262,130 bytes", std::string(262'130, 'a'), true, 262'130},
        {"clipboard cut before a two-byte character", std::string(262'129, 'a') + e_acute, true, 262'129},
        {"clipboard cut before a four-byte character", std::string(262'128, 'a') + emoji, true, 262'128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> bytes;
        std::size_t header;
        if (row.clipboard) {
            bytes = session::serialize_control_msg(control::SetClipboard{7, row.text, true});
            // SetClipboard's header holds the type, an 8-byte sequence, the paste flag at byte 9
            // and a 4-byte length, 14 bytes in all. Text has only the type and the length, 5
            // bytes.
            header = 14;
            ASSERT_GE(bytes.size(), 10u);
            EXPECT_EQ(bytes[9], 0x01);  // paste
        } else {
            bytes = session::serialize_control_msg(control::Text{row.text});
            header = 5;
        }
        ASSERT_EQ(bytes.size(), header + row.sent);
        // The length field is the last four bytes of the header. It must equal the number of text
        // bytes actually sent, not the input's length.
        std::uint32_t length = read_be<std::uint32_t>(bytes.data() + header - 4);
        EXPECT_EQ(length, row.sent);
        EXPECT_TRUE(std::string(bytes.begin() + header, bytes.end()) == row.text.substr(0, row.sent));
    }
}

}  // namespace
