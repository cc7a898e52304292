#include "session/utf8.hpp"

#include <cstdint>

namespace session {

namespace {

// The length of the valid sequence at `at`, or 0 when it is invalid; `prefix` gets how many bytes
// of it were valid before it broke off (at least 1 for the lead byte), which one U+FFFD replaces.
std::size_t valid_sequence(std::string_view bytes, std::size_t at, std::size_t& prefix)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(at);
    prefix = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return 0;
        std::uint8_t next = byte(at + i);
        bool ok = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!ok) return 0;
        prefix = i + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t prefix = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = valid_sequence(bytes, at, prefix);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t prefix = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = valid_sequence(bytes, at, prefix);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            at += prefix;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

}  // namespace session
