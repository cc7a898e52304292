#pragma once
// The one JSON reader of the program. Every value the page sends is read through these functions, so
// every complaint about a value reads the same way everywhere:
//   "missing field `serial`"
//   "invalid type: integer `1`, expected a boolean"
//   "invalid value: integer `300`, expected u8"
//   "invalid length 2, expected struct variant ControlMsg::Key with 4 elements"
//   "unknown variant `tap`, expected one of `key`, `text`"
// Values are never converted between JSON types: a string is not a number and 1 is not true.
//
// Objects are nlohmann::json, whose maps are ordered by key bytes, so walking an object visits its keys in
// ascending byte order. Answers are written with `Json` (ordered_json), which keeps insertion order.

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace json {

using Value = nlohmann::json;  // what we read
using Json = nlohmann::ordered_json;  // what we write: keys stay in the order they were put in

// Parses JSON text; the error's text is the parser's complaint.
Result<Value> parse(std::string_view text);

// Writes a value as compact JSON text; invalid UTF-8 inside strings becomes U+FFFD.
std::string write(const Json& value);

// How a complaint names the value it met: "null", "boolean `true`", "integer `-3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

std::string missing_field(std::string_view key);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `{}`, expected `a`", "... expected `a` or `b`", "... expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

// Readers of single values. The error's text is the complaint alone; callers add where it was found.
Result<std::string> read_string(const Value& value);
Result<bool> read_bool(const Value& value);
Result<std::uint8_t> read_u8(const Value& value);
Result<std::uint16_t> read_u16(const Value& value);
Result<std::uint32_t> read_u32(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<std::int32_t> read_i32(const Value& value);
Result<std::int64_t> read_i64(const Value& value);
Result<float> read_f32(const Value& value);

// Reads the arguments of one page command, key by key, in the order the command asks for them. The first
// key that is missing or malformed gives "invalid args `{key}` for command `{command}`: {complaint}".
class CommandArgs {
public:
    // `arguments` should be an object; anything else reads as an object without keys.
    CommandArgs(std::string_view command, const Value& arguments);

    Result<std::string> string(std::string_view key) const { return read(key, read_string); }
    Result<bool> boolean(std::string_view key) const { return read(key, read_bool); }

    // The raw value under `key`, or the missing-field error.
    Result<const Value*> value(std::string_view key) const;

    // Reads `key` with any reader `Result<T>(const Value&)`, wrapping its complaint.
    template <class Reader>
    auto read(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const Value&>()))
    {
        const Value* found = TRY(value(key));
        auto result = reader(*found);
        if (!result) return fail(wrap(key, result.error().text));
        return result;
    }

    // "invalid args `{key}` for command `{command}`: {complaint}"
    std::string wrap(std::string_view key, std::string_view complaint) const;

private:
    std::string m_command;
    const Value* m_object;
};

}  // namespace json
