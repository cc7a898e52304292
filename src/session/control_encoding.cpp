#include "session/control_encoding.hpp"

#include "base/big_endian.hpp"

#include <algorithm>
#include <type_traits>

namespace session {

namespace {

using namespace control;
using Buffer = std::vector<std::uint8_t>;

// The phone's message types; 8 and 12 to 16 exist on the phone but are never sent.
enum class Type : std::uint8_t {
    key = 0,
    text = 1,
    touch = 2,
    scroll = 3,
    back_or_screen_on = 4,
    expand_notifications = 5,
    expand_settings = 6,
    collapse_panels = 7,
    set_clipboard = 9,
    set_display_power = 10,
    rotate_device = 11,
    reset_video = 17,
};

void put_type(Buffer& out, Type type) { out.push_back(static_cast<std::uint8_t>(type)); }

template <class Int>
void put(Buffer& out, Int value)
{
    using Unsigned = std::make_unsigned_t<Int>;
    auto bits = static_cast<Unsigned>(value);  // two's complement for signed values
    append_be(out, bits);
}

void put_bool(Buffer& out, bool value) { out.push_back(value ? 1 : 0); }

// The length (u32) and the bytes of the text, after the cut.
void put_text(Buffer& out, std::string_view text, std::size_t cap)
{
    auto cut = cut_text(text, cap);
    put(out, static_cast<std::uint32_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
}

void append(Buffer& out, const Key& msg)
{
    put_type(out, Type::key);
    put(out, msg.action);  // u8
    put(out, msg.keycode);  // u32
    put(out, msg.repeat);  // u32
    put(out, msg.meta_state);  // u32
}

void append(Buffer& out, const Text& msg)
{
    put_type(out, Type::text);
    put_text(out, msg.text, text_cap);  // u32 length, then the bytes
}

void append(Buffer& out, const Touch& msg)
{
    put_type(out, Type::touch);
    put(out, msg.action);  // u8
    put(out, msg.pointer_id);  // i64
    write_position(out, msg.x, msg.y, msg.width, msg.height);  // 12 bytes
    put(out, pressure_to_fixed(msg.pressure));  // u16 fixed point
    put(out, msg.action_button);  // u32
    put(out, msg.buttons);  // u32
}

void append(Buffer& out, const Scroll& msg)
{
    put_type(out, Type::scroll);
    write_position(out, msg.x, msg.y, msg.width, msg.height);  // 12 bytes
    put(out, scroll_to_fixed(msg.hscroll));  // i16 fixed point
    put(out, scroll_to_fixed(msg.vscroll));  // i16 fixed point
    put(out, msg.buttons);  // u32
}

void append(Buffer& out, const BackOrScreenOn& msg)
{
    put_type(out, Type::back_or_screen_on);
    put(out, msg.action);  // u8
}

void append(Buffer& out, const SetClipboard& msg)
{
    put_type(out, Type::set_clipboard);
    put(out, msg.sequence);  // u64
    put_bool(out, msg.paste);  // 1 byte
    put_text(out, msg.text, clipboard_text_cap);  // u32 length, then the bytes
}

void append(Buffer& out, const SetDisplayPower& msg)
{
    put_type(out, Type::set_display_power);
    put_bool(out, msg.on);  // 1 byte
}

void append(Buffer& out, const ExpandNotifications&) { put_type(out, Type::expand_notifications); }
void append(Buffer& out, const ExpandSettings&) { put_type(out, Type::expand_settings); }
void append(Buffer& out, const CollapsePanels&) { put_type(out, Type::collapse_panels); }
void append(Buffer& out, const RotateDevice&) { put_type(out, Type::rotate_device); }
void append(Buffer& out, const ResetVideo&) { put_type(out, Type::reset_video); }

}  // namespace

std::vector<std::uint8_t> serialize_control_msg(const ControlMsg& msg)
{
    Buffer out;
    out.reserve(32);
    std::visit([&](const auto& variant) { append(out, variant); }, msg);
    return out;
}

void write_position(std::vector<std::uint8_t>& buffer, std::int32_t x, std::int32_t y, std::uint16_t width,
    std::uint16_t height)
{
    put(buffer, x);  // i32
    put(buffer, y);  // i32
    put(buffer, width);  // u16
    put(buffer, height);  // u16
}

// Single-precision throughout, as the phone's own conversion is; the comparisons are written so that NaN
// falls to zero instead of reaching an undefined float-to-integer conversion.
std::uint16_t pressure_to_fixed(float pressure)
{
    if (!(pressure > 0.0f)) return 0;
    if (pressure >= 1.0f) return 0xFFFF;
    float scaled = std::min(pressure * 65536.0f, 65535.0f);
    return static_cast<std::uint16_t>(scaled);  // truncates
}

std::int16_t scroll_to_fixed(float scroll)
{
    float c = scroll * 0.0625f;
    if (!(c == c)) return 0;  // NaN
    c = std::clamp(c, -1.0f, 1.0f);
    if (c == 1.0f) return 0x7FFF;
    float scaled = std::clamp(c * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

std::string_view cut_text(std::string_view text, std::size_t cap)
{
    if (text.size() <= cap) return text;
    std::size_t end = cap;
    // A byte of the form 10xxxxxx continues the character before it; the cut must not land in front of one.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace session
