/*
 * Tests the text helpers with exact byte strings: lossy UTF-8 decoding and validity checks,
 * cutting text to a byte limit, trimming and splitting at Unicode white space, and splitting into
 * lines. The expected outputs fix how many replacement characters an invalid input yields and
 * where a cut lands.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart)
{
    // U+FFFD, the replacement character, encoded as UTF-8; the expected texts are built from it.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        bool valid;
    };
    // A truncated sequence that started well, such as E2 82, becomes one replacement. Bytes that
    // can never form a valid sequence each get their own: surrogates (ED A0 80), overlong forms
    // (E0 80 80) and code points above U+10FFFF (F4 90 80 80) give one replacement per byte.
    const Case cases[] = {
        {"ASCII", "abc", "abc", true},
        {"multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"lone continuation byte", "a\x80z", "a" + r + "z", false},
        {"truncated sequence is one replacement", "a\xE2\x82z", "a" + r + "z", false},
        {"truncated at the end", "a\xF0\x9F\x98", "a" + r, false},
        {"invalid lead bytes one each", "\xC0\xC1\xF5\xFF", r + r + r + r, false},
        {"surrogates are invalid", "\xED\xA0\x80", r + r + r, false},
        {"overlong three-byte", "\xE0\x80\x80", r + r + r, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Both helpers see the same bytes, and in this table valid is false exactly where the
        // lossy text holds a replacement.
        EXPECT_EQ(utf8_lossy(row.bytes), row.text);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
    }
}

TEST(Utf8Prefix, CutsAtACharacterBoundary)
{
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_bytes;
        std::string prefix;
    };
    // In "ab€" the euro sign fills bytes 2 to 4, so a limit of 5 keeps it whole, while a limit of
    // 4 would split it and drops it entirely.
    const Case cases[] = {
        {"fits exactly", "ab" + euro, 5, "ab" + euro},
        {"one byte over, before a character", "ab" + euro + "c", 5, "ab" + euro},
        {"inside a character", "ab" + euro, 4, "ab"},
        {"empty cap", euro, 0, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(utf8_prefix(row.text, row.max_bytes), row.prefix);
    }
}

TEST(WhiteSpace, TrimsAndSplitsAtUnicodeWhiteSpace)
{
    // No-break space, em space, ideographic space and next line are multi-byte code points in the
    // White_Space set, so trimming must decode UTF-8 rather than look at ASCII alone.
    const std::string nbsp = "\xC2\xA0", em_space = "\xE2\x80\x83", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
    EXPECT_EQ(trim_white_space(nbsp + " \t\r\n a b" + ideographic + em_space + nel), "a b");
    EXPECT_EQ(trim_white_space(" \n "), "");
    // U+200B (zero width space) and U+FEFF are not White_Space.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a\xEF\xBB\xBF"), "\xE2\x80\x8B" "a\xEF\xBB\xBF");
    // Runs of separators yield no empty pieces, and é, a multi-byte letter, stays part of a word.
    EXPECT_EQ(split_white_space(" a\t\tb" + nbsp + "c" + ideographic + "\xC3\xA9 "),
              (std::vector<std::string_view>{"a", "b", "c", "\xC3\xA9"}));
    // Vertical tab and form feed are white space too, so no pieces remain.
    EXPECT_TRUE(split_white_space(" \v\f ").empty());
}

TEST(SplitLines, SplitsAtLineFeedsAndDropsOneCarriageReturn)
{
    using Lines = std::vector<std::string_view>;
    // An empty input has no lines, and a final line feed does not open another one.
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a"), Lines{"a"});
    EXPECT_EQ(split_lines("a\n"), Lines{"a"});
    EXPECT_EQ(split_lines("a\r\n\nb"), (Lines{"a", "", "b"}));
    // Only a single carriage return right before a line feed is dropped. In a\r\r\n the first \r
    // stays, and a trailing \r with no line feed after it stays too.
    EXPECT_EQ(split_lines("a\r\r\nb\r"), (Lines{"a\r", "b\r"}));
    EXPECT_EQ(split_lines("\n\n"), (Lines{"", ""}));
}

}  // namespace
