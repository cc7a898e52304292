/*
 * Checks that read_be, write_be and append_be put the most significant byte first at 8 to 64 bits,
 * read char input without sign extension, and append to both byte vectors and strings.
 */
#include "base/big_endian.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(BigEndian, ReadsWritesAndAppendsMostSignificantByteFirst)
{
    const std::uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(read_be<std::uint8_t>(bytes), 0x01u);
    EXPECT_EQ(read_be<std::uint16_t>(bytes + 6), 0xCDEFu);
    EXPECT_EQ(read_be<std::uint32_t>(bytes), 0x01234567u);
    EXPECT_EQ(read_be<std::uint64_t>(bytes), 0x0123456789ABCDEFu);

    // As a signed char, 0xFF would be -1; the expected 0xFFFE0001 shows each byte is taken as
    // unsigned.
    const char text[] = "\xFF\xFE\x00\x01";  // char may be signed: no sign extension
    EXPECT_EQ(read_be<std::uint32_t>(text), 0xFFFE0001u);

    std::uint8_t out[8] = {};
    write_be(std::uint64_t{0x0123456789ABCDEF}, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(bytes, bytes + 8));

    // The existing 9 must stay in front, so appending does not overwrite.
    std::vector<std::uint8_t> appended{9};
    append_be(appended, std::uint16_t{0x0A0B});
    append_be(appended, std::uint32_t{0xFFFFFFFF});
    EXPECT_EQ(appended, (std::vector<std::uint8_t>{9, 0x0A, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF}));
    std::string message;
    append_be(message, std::uint32_t{3});
    EXPECT_EQ(message, std::string("\0\0\0\3", 4));
}

}  // namespace
