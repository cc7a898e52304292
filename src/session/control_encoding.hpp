#pragma once
// The phone's binary form of a ControlMsg: one type byte, then the fields, every integer big-endian.
// Pure functions over byte buffers; writing the bytes to the phone is control_connection.hpp's job.

#include "session/control_msg.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace session {

// Texts longer than these are cut at a character boundary, so the phone never sees a split UTF-8 sequence.
inline constexpr std::size_t text_cap = 300;  // `Text`: at most 305 bytes on the wire
inline constexpr std::size_t clipboard_text_cap = 262'130;  // `SetClipboard`: at most 262,144 bytes

// The message in its wire layout. The buffer starts with room for 32 bytes, enough for every message but a
// long text.
std::vector<std::uint8_t> serialize_control_msg(const ControlMsg& msg);

// Appends the 12-byte position shared by `Touch` and `Scroll`: x, y as i32, width, height as u16.
void write_position(std::vector<std::uint8_t>& buffer, std::int32_t x, std::int32_t y, std::uint16_t width,
    std::uint16_t height);

// `pressure` as unsigned 16-bit fixed point: 0 → 0, 0.5 → 0x8000, 1 and above → 0xFFFF.
std::uint16_t pressure_to_fixed(float pressure);

// `hscroll` or `vscroll` as signed 16-bit fixed point; ±16 is the full range: 1 → 0x0800, 16 → 0x7FFF.
std::int16_t scroll_to_fixed(float scroll);

// The longest prefix of `text` of at most `cap` bytes that ends on a character boundary.
std::string_view cut_text(std::string_view text, std::size_t cap);

}  // namespace session
