/*
 * Reads nlohmann JSON values into typed results and builds the complaint texts when a value does
 * not fit. describe names the value met, with float_text for doubles and debug_quoted for strings,
 * and the invalid_type and invalid_value messages embed it. read_integer checks the range of the
 * fixed-width integer readers. CommandArgs keeps a pointer to the arguments object, so that object
 * must outlive it; it looks a key up and wraps any reader's complaint with the key and the command
 * name.
 */
#include "base/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace json {

namespace {

// Shortest digits that read back as the same double, written out in positional notation (never with an
// exponent), with ".0" added to whole numbers so that a float never looks like an integer.
std::string float_text(double number)
{
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[64];
    // Scientific form with no precision gives the shortest round-trip digits, such as "1.5e+00" or
    // "2.5e-02", which the steps below turn into positional notation.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view text(buffer, error == std::errc{} ? end : buffer);
    std::string sign;
    if (!text.empty() && text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    // The dot is dropped from the mantissa, leaving only digits: "2.5e-02" gives digits "25" and
    // exponent -2.
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) if (c != '.') digits += c;
    int exponent = std::stoi(std::string(text.substr(e + 1)));
    // The value is 0.d1d2d3... × 10^(exponent + 1).
    int point = exponent + 1;
    std::string out;
    // With 0.025, point is -1, so one zero follows "0." and gives "0.025". With 100.0 ("1e+02"),
    // point is 3, so two zeros and ".0" give "100.0". With 1.5, point is 1, which splits "15" into
    // "1.5".
    if (point <= 0) out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (static_cast<std::size_t>(point) >= digits.size()) out = digits + std::string(point - digits.size(), '0') + ".0";
    else out = digits.substr(0, point) + "." + digits.substr(point);
    return sign + out;
}

// A string as a debugging view shows it: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u{";
                if (c >= 0x10) out += hex[c >> 4];
                out += hex[c & 15];
                out += '}';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

template <class Int>
Result<Int> read_integer(const Value& value, std::string_view name)
{
    // The parser stores non-negative integers as unsigned, so they are checked here against Int's
    // maximum. For example, 300 read as u8 exceeds 255 and gives "invalid value: integer `300`,
    // expected u8".
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return fail(invalid_value(value, name));
        return static_cast<Int>(number);
    }
    // is_number_integer is also true for unsigned numbers, but those have already returned above,
    // so only signed values reach this branch.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            return fail(invalid_value(value, name));  // only negatives are stored signed
        } else {
            if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
                return fail(invalid_value(value, name));
            return static_cast<Int>(number);
        }
    }
    // Floats, strings and every other kind are a type error, not a value error. For example, 1.0
    // read as u8 gives "invalid type: floating point `1.0`, expected u8".
    return fail(invalid_type(value, name));
}

}  // namespace

Result<Value> parse(std::string_view text)
{
    // Value::parse throws on malformed text, and the catch turns that into a failed Result, so no
    // exception leaves this function.
    try {
        return Value::parse(text);
    } catch (const Value::exception& error) {
        return fail(error.what());
    }
}

std::string write(const Json& value)
{
    // An indent of -1 gives compact output, false leaves non-ASCII text unescaped, and replace
    // substitutes U+FFFD for invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    // A discarded value, and any type not listed, falls through to "unit value".
    case Value::value_t::discarded: break;
    }
    return "unit value";
}

std::string missing_field(std::string_view key)
{
    return "missing field `" + std::string(key) + "`";
}

std::string invalid_type(const Value& found, std::string_view expected)
{
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected)
{
    return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected)
{
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected)
{
    std::string text = "unknown variant `" + std::string(variant) + "`, ";
    auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    // The wording depends on how many variants exist: for example, three names give "expected one
    // of `a`, `b`, `c`".
    switch (expected.size()) {
    case 0: return text + "there are no variants";
    case 1: return text + "expected " + tick(expected[0]);
    case 2: return text + "expected " + tick(expected[0]) + " or " + tick(expected[1]);
    default:
        text += "expected one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) text += (i ? ", " : "") + tick(expected[i]);
        return text;
    }
}

Result<std::string> read_string(const Value& value)
{
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_bool(const Value& value)
{
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// The name passed here becomes the "expected" part of the complaint.
Result<std::uint8_t> read_u8(const Value& value) { return read_integer<std::uint8_t>(value, "u8"); }
Result<std::uint16_t> read_u16(const Value& value) { return read_integer<std::uint16_t>(value, "u16"); }
Result<std::uint32_t> read_u32(const Value& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const Value& value) { return read_integer<std::uint64_t>(value, "u64"); }
Result<std::int32_t> read_i32(const Value& value) { return read_integer<std::int32_t>(value, "i32"); }
Result<std::int64_t> read_i64(const Value& value) { return read_integer<std::int64_t>(value, "i64"); }

Result<float> read_f32(const Value& value)
{
    // Any JSON number is accepted and narrowed, as a float reader does.
    if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<float>(value.get<double>());
    return fail(invalid_type(value, "f32"));
}

CommandArgs::CommandArgs(std::string_view command, const Value& arguments)
    : m_command(command), m_object(arguments.is_object() ? &arguments : nullptr)
{
}

Result<const Value*> CommandArgs::value(std::string_view key) const
{
    // m_object is null when the arguments were not an object, so every key then reads as missing.
    if (m_object) {
        auto found = m_object->find(key);
        if (found != m_object->end()) return &*found;
    }
    return fail(wrap(key, missing_field(key)));
}

std::string CommandArgs::wrap(std::string_view key, std::string_view complaint) const
{
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + std::string(complaint);
}

}  // namespace json
