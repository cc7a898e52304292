/*
 * Checks read_control_msg, which turns a parsed JSON value into a ControlMsg. It accepts either an
 * object tagged by "type" or an array that holds the tag and then every field in order. The tables
 * cover each variant in both forms, values at the edges of each field type, and keys that are
 * ignored. They also pin the exact error text for bad tags, wrong value types, out-of-range
 * numbers, missing fields and arrays of the wrong length, including which complaint wins when
 * several apply. The last test shows the reader's text carried inside CommandArgs' argument error.
 */
#include "session/control_msg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using session::ControlMsg;
using session::read_control_msg;
namespace control = session::control;

// On a parse or read failure this records a non-fatal failure and returns a default message, so
// the table loop goes on and the following comparison also fails.
ControlMsg read_ok(const std::string& text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    auto msg = read_control_msg(*value);
    EXPECT_TRUE(msg) << text << " -> " << (msg ? "" : msg.error().text);
    return msg ? *msg : ControlMsg{};
}

// If the read wrongly succeeds, the empty string returned makes the caller's comparison of error
// texts fail as well.
std::string read_error(const std::string& text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    auto msg = read_control_msg(*value);
    EXPECT_FALSE(msg) << text;
    return msg ? std::string() : msg.error().text;
}

// The array form takes the fields in the same order as the object's keys. Touch, for example, is
// action, pointerId, x, y, width, height, pressure, actionButton and buttons.
TEST(ControlMsgReader, ReadsEveryVariantFromItsObjectAndArrayForm)
{
    struct Row {
        const char* name;
        std::string object;
        std::string array;
        ControlMsg expected;
    };
    // The setClipboard sequence 18446744073709551615 is 2^64−1, the largest u64, so it must be
    // read without passing through a signed or floating type.
    const Row rows[] = {
        {"key", R"({"type":"key","action":1,"keycode":29,"repeat":2,"metaState":4096})",
            R"(["key",1,29,2,4096])", control::Key{1, 29, 2, 4096}},
        {"text", R"({"type":"text","text":"héllo"})", R"(["text","héllo"])", control::Text{"héllo"}},
        {"touch",
            R"({"type":"touch","action":2,"pointerId":-1,"x":-5,"y":200,"width":1080,"height":2400,)"
            R"("pressure":0.5,"actionButton":1,"buttons":3})",
            R"(["touch",2,-1,-5,200,1080,2400,0.5,1,3])", control::Touch{2, -1, -5, 200, 1080, 2400, 0.5f, 1, 3}},
        {"scroll",
            R"({"type":"scroll","x":10,"y":-20,"width":720,"height":1280,"hscroll":-1.5,"vscroll":16,"buttons":0})",
            R"(["scroll",10,-20,720,1280,-1.5,16,0])", control::Scroll{10, -20, 720, 1280, -1.5f, 16.0f, 0}},
        {"backOrScreenOn", R"({"type":"backOrScreenOn","action":1})", R"(["backOrScreenOn",1])",
            control::BackOrScreenOn{1}},
        {"expandNotifications", R"({"type":"expandNotifications"})", R"(["expandNotifications"])",
            control::ExpandNotifications{}},
        {"expandSettings", R"({"type":"expandSettings"})", R"(["expandSettings"])", control::ExpandSettings{}},
        {"collapsePanels", R"({"type":"collapsePanels"})", R"(["collapsePanels"])", control::CollapsePanels{}},
        {"setClipboard", R"({"type":"setClipboard","sequence":18446744073709551615,"text":"hi","paste":true})",
            R"(["setClipboard",18446744073709551615,"hi",true])",
            control::SetClipboard{18446744073709551615u, "hi", true}},
        {"setDisplayPower", R"({"type":"setDisplayPower","on":false})", R"(["setDisplayPower",false])",
            control::SetDisplayPower{false}},
        {"rotateDevice", R"({"type":"rotateDevice"})", R"(["rotateDevice"])", control::RotateDevice{}},
        {"resetVideo", R"({"type":"resetVideo"})", R"(["resetVideo"])", control::ResetVideo{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_ok(row.object), row.expected);
        EXPECT_EQ(read_ok(row.array), row.expected);
    }
}

TEST(ControlMsgReader, TakesValuesAtTheEdgesOfTheirTypesAndIgnoresUnknownKeys)
{
    struct Row {
        const char* name;
        std::string json;
        ControlMsg expected;
    };
    // Key names are case-sensitive, so "Action" is just another unknown key. A unit variant
    // accepts any other keys, even values that would be invalid elsewhere. 1e39 read as f32
    // becomes infinity, and each integer field accepts the exact limits of its type.
    const Row rows[] = {
        {"extra key of any value is ignored",
            R"({"type":"key","action":0,"keycode":29,"repeat":0,"metaState":0,"extra":[{"x":null}],"Action":"no"})",
            control::Key{0, 29, 0, 0}},
        {"a unit variant ignores every other key", R"({"type":"rotateDevice","action":300,"on":"x"})",
            control::RotateDevice{}},
        {"an integer is taken as f32", R"({"type":"scroll","x":0,"y":0,"width":0,"height":0,"hscroll":2,)"
                                       R"("vscroll":-3,"buttons":0})",
            control::Scroll{0, 0, 0, 0, 2.0f, -3.0f, 0}},
        {"i64, i32 and u16 limits",
            R"(["touch",255,-9223372036854775808,-2147483648,2147483647,65535,0,1e39,4294967295,0])",
            control::Touch{255, INT64_MIN, INT32_MIN, INT32_MAX, 65535, 0, INFINITY, 4294967295u, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_ok(row.json), row.expected);
    }
}

// The tags in the order every "unknown variant" error lists them.
constexpr const char* all_tags =
    "`key`, `text`, `touch`, `scroll`, `backOrScreenOn`, `expandNotifications`, `expandSettings`, "
    "`collapsePanels`, `setClipboard`, `setDisplayPower`, `rotateDevice`, `resetVideo`";

TEST(ControlMsgReader, RefusesBadMessagesWithTheReadersWords)
{
    struct Row {
        const char* name;
        std::string json;
        std::string error;
    };
    // The remaining key fields are valid, so in the row that uses them only action's value can be
    // wrong.
    const std::string key_fields = R"("keycode":29,"repeat":0,"metaState":0)";
    // A number with a fraction or an exponent counts as floating point, which no integer field
    // accepts; 1e2 is reported as `100.0`.
    const Row rows[] = {
        // The tag.
        {"no type", R"({"action":1})", "missing field `type`"},
        {"tags are case-sensitive", R"({"type":"Key"})",
            std::string("unknown variant `Key`, expected one of ") + all_tags},
        {"unknown tag is reported before bad fields", R"({"type":"tap","action":300})",
            std::string("unknown variant `tap`, expected one of ") + all_tags},
        {"type that is a number", R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {"type that is null", R"({"type":null})", "invalid type: null, expected variant identifier"},
        {"not an object or array: string", R"("key")",
            "invalid type: string \"key\", expected internally tagged enum ControlMsg"},
        {"not an object or array: null", "null", "invalid type: null, expected internally tagged enum ControlMsg"},
        {"not an object or array: number", "5", "invalid type: integer `5`, expected internally tagged enum ControlMsg"},
        {"not an object or array: boolean", "true",
            "invalid type: boolean `true`, expected internally tagged enum ControlMsg"},

        // Field values.
        {"u8 above its range", R"({"type":"key","action":300,)" + key_fields + "}",
            "invalid value: integer `300`, expected u8"},
        {"u64 negative", R"({"type":"setClipboard","sequence":-1,"text":"","paste":false})",
            "invalid value: integer `-1`, expected u64"},
        {"i64 above its range", R"(["touch",0,9223372036854775808,0,0,0,0,1,0,0])",
            "invalid value: integer `9223372036854775808`, expected i64"},
        {"i32 below its range", R"(["scroll",-2147483649,0,0,0,0,0,0])",
            "invalid value: integer `-2147483649`, expected i32"},
        {"u16 above its range", R"(["scroll",0,0,65536,0,0,0,0])", "invalid value: integer `65536`, expected u16"},
        {"integer written with a fraction", R"({"type":"key","action":0,"keycode":29.0,"repeat":0,"metaState":0})",
            "invalid type: floating point `29.0`, expected u32"},
        {"integer written with an exponent", R"(["key",1e2,0,0,0])", "invalid type: floating point `100.0`, expected u8"},
        {"f32 from a string", R"(["scroll",0,0,0,0,"1",0,0])", "invalid type: string \"1\", expected f32"},
        {"boolean from a number", R"({"type":"setDisplayPower","on":1})",
            "invalid type: integer `1`, expected a boolean"},
        {"boolean from null", R"(["setClipboard",0,"x",null])", "invalid type: null, expected a boolean"},
        {"text from a number", R"({"type":"text","text":5})", "invalid type: integer `5`, expected a string"},

        // Which complaint wins.
        {"the smaller key name is reported first, not the earlier field",
            R"({"type":"touch","y":"no","actionButton":-1,"action":0,"pointerId":-1,"x":0,"width":0,"height":0,)"
            R"("pressure":1,"buttons":0})",
            "invalid value: integer `-1`, expected u32"},
        {"a bad value is reported before a missing field", R"({"type":"key","action":300})",
            "invalid value: integer `300`, expected u8"},
        {"missing field", R"({"type":"key","action":0,"keycode":29,"repeat":0})", "missing field `metaState`"},
        {"the first missing field in field order, not key order", R"({"type":"key","action":0,"keycode":29})",
            "missing field `repeat`"},

        // The array form's length.
        {"empty array", "[]", "missing field `type`"},
        {"array tag that is a number", "[1,0]", "invalid type: integer `1`, expected variant identifier"},
        {"key too short", R"(["key",0,29])", "invalid length 2, expected struct variant ControlMsg::Key with 4 elements"},
        {"text too short", R"(["text"])", "invalid length 0, expected struct variant ControlMsg::Text with 1 element"},
        {"touch too short", R"(["touch",0])",
            "invalid length 1, expected struct variant ControlMsg::Touch with 9 elements"},
        {"scroll too short", R"(["scroll",0,0,0,0,0,0])",
            "invalid length 6, expected struct variant ControlMsg::Scroll with 7 elements"},
        {"backOrScreenOn too short", R"(["backOrScreenOn"])",
            "invalid length 0, expected struct variant ControlMsg::BackOrScreenOn with 1 element"},
        {"setClipboard too short", R"(["setClipboard",1,"x"])",
            "invalid length 2, expected struct variant ControlMsg::SetClipboard with 3 elements"},
        {"setDisplayPower too short", R"(["setDisplayPower"])",
            "invalid length 0, expected struct variant ControlMsg::SetDisplayPower with 1 element"},
        {"a short array's early bad value comes first", R"(["key",300])", "invalid value: integer `300`, expected u8"},
        {"key too long", R"(["key",0,29,0,0,5])", "invalid length 5, expected 4 elements in sequence"},
        {"text too long", R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {"unit variant with an element", R"(["rotateDevice",1])", "invalid length 1, expected 0 elements in sequence"},
        {"a long array's bad field comes before its length", R"(["key",0,29,0,"x",5])",
            "invalid type: string \"x\", expected u32"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_error(row.json), row.error);
    }
}

TEST(ControlMsgReader, ComplaintReachesThePageInsideTheArgumentError)
{
    // The message's bad action value is wrapped by CommandArgs::read with the argument and command
    // names ahead of the reader's own text.
    auto args = json::parse(R"({"serial":"abc","msg":{"type":"key","action":300,"keycode":0,"repeat":0,"metaState":0}})");
    ASSERT_TRUE(args);
    json::CommandArgs command("send_control", *args);
    ASSERT_TRUE(command.string("serial"));
    auto msg = command.read("msg", session::read_control_msg);
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().text,
        "invalid args `msg` for command `send_control`: invalid value: integer `300`, expected u8");
}

}  // namespace
