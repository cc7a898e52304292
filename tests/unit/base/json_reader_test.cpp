/*
 * Checks the JSON helpers by parsing literal JSON text with json::Value::parse and comparing exact
 * strings. It covers how describe phrases a value inside error texts, and how the typed readers
 * reject wrong types and out-of-range numbers. It also covers how unknown variants and CommandArgs
 * lookups are worded, and how write treats invalid bytes and key order. Any change to wording or
 * number formatting shows up here.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(JsonReader, DescribesValuesAsComplaintsNameThem)
{
    // Each row pairs JSON text with the exact phrase describe must produce; the name only labels
    // failures through SCOPED_TRACE.
    struct Case {
        const char* name;
        const char* json;
        const char* described;
    } cases[] = {
        {"null", "null", "null"},
        {"true", "true", "boolean `true`"},
        {"false", "false", "boolean `false`"},
        {"unsigned", "300", "integer `300`"},
        {"negative", "-1", "integer `-1`"},
        {"largest u64", "18446744073709551615", "integer `18446744073709551615`"},
        {"beyond u64 reads as float", "18446744073709551616", "floating point `18446744073709552000.0`"},
        {"fraction", "1.5", "floating point `1.5`"},
        {"whole float keeps a point", "2.0", "floating point `2.0`"},
        {"exponent written out", "1e-7", "floating point `0.0000001`"},
        {"string", R"("abc")", R"(string "abc")"},
        {"string escapes", R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
        {"array", "[1]", "sequence"},
        {"object", "{}", "map"},
    };
    // The expected floats keep a decimal point and are written without an exponent, so 1e-7 reads
    // 0.0000001. 18446744073709551616 is one past the u64 maximum, so it is read as a float and
    // shown after rounding to double.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Parse and describe run together here, so a failing row may come from either one.
        EXPECT_EQ(json::describe(json::Value::parse(row.json)), row.described);
    }
}

TEST(JsonReader, ReadersRefuseOtherTypesAndOutOfRangeValues)
{
    auto v = [](const char* text) { return json::Value::parse(text); };
    // There are two kinds of error text: "invalid value" when the JSON type fits but the number is
    // outside the target's range, and "invalid type" when the JSON type itself is wrong.
    EXPECT_EQ(json::read_u8(v("300")).error().text, "invalid value: integer `300`, expected u8");
    EXPECT_EQ(json::read_u32(v("-1")).error().text, "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(json::read_u32(v("1.5")).error().text, "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(json::read_u64(v("-1")).error().text, "invalid value: integer `-1`, expected u64");
    // 9223372036854775808 is one above the i64 maximum, so it counts as out of range rather than
    // the wrong type.
    EXPECT_EQ(json::read_i64(v("9223372036854775808")).error().text,
              "invalid value: integer `9223372036854775808`, expected i64");
    // -2147483649 is one below the i32 minimum; the minimum itself, -2147483648, is accepted
    // further down.
    EXPECT_EQ(json::read_i32(v("-2147483649")).error().text, "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(json::read_bool(v("1")).error().text, "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(json::read_bool(v(R"("true")")).error().text, R"(invalid type: string "true", expected a boolean)");
    EXPECT_EQ(json::read_string(v("null")).error().text, "invalid type: null, expected a string");
    EXPECT_EQ(json::read_f32(v("[]")).error().text, "invalid type: sequence, expected f32");

    // Boundary values and conversions that succeed: 255 is the u8 maximum, and read_f32 takes the
    // integer 3.
    EXPECT_EQ(*json::read_u8(v("255")), 255);
    EXPECT_EQ(*json::read_i32(v("-2147483648")), -2147483648LL);
    EXPECT_EQ(*json::read_f32(v("3")), 3.0f);
    EXPECT_EQ(*json::read_string(v(R"("x")")), "x");
}

TEST(JsonReader, UnknownVariantListsWhatWasExpected)
{
    // The three names are cut to one, two and three through spans to reach each wording: a lone
    // name, two joined by "or", and a list after "one of".
    std::array<std::string_view, 3> three = {"key", "text", "touch"};
    EXPECT_EQ(json::unknown_variant("tap", std::span(three).first(1)), "unknown variant `tap`, expected `key`");
    EXPECT_EQ(json::unknown_variant("tap", std::span(three).first(2)), "unknown variant `tap`, expected `key` or `text`");
    EXPECT_EQ(json::unknown_variant("tap", three), "unknown variant `tap`, expected one of `key`, `text`, `touch`");
}

TEST(JsonReader, CommandArgsNamesTheKeyAndTheCommand)
{
    auto arguments = json::Value::parse(R"({"serial": 5, "muted": true})");
    // CommandArgs keeps the command name so each error is prefixed with the key and the command,
    // wrapping the reader's own message.
    json::CommandArgs args("set_muted", arguments);
    EXPECT_EQ(args.string("serial").error().text,
              "invalid args `serial` for command `set_muted`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(args.boolean("absent").error().text, "invalid args `absent` for command `set_muted`: missing field `absent`");
    EXPECT_TRUE(*args.boolean("muted"));

    // Arguments that are not a JSON object behave as if they had no fields, so any lookup reports
    // the key as missing.
    json::CommandArgs not_an_object("list_devices", json::Value::parse("[1]"));
    EXPECT_EQ(not_an_object.string("serial").error().text,
              "invalid args `serial` for command `list_devices`: missing field `serial`");
}

TEST(JsonReader, WritingReplacesInvalidUtf8)
{
    // 0xFF is never valid in UTF-8, so write replaces it with U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(json::write(json::Json("a\xff" "b")), "\"a\xef\xbf\xbd" "b\"");
    // Object keys keep their insertion order instead of being sorted.
    EXPECT_EQ(json::write(json::Json{{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})");
}

}  // namespace
