/*
 * Handles UTF-8 by hand. sequence_length checks one sequence at a time against the well-formed
 * byte ranges, decode turns a checked sequence into a code point, and the White_Space helpers
 * build on both. The public functions walk the bytes forward by those lengths, and
 * trim_white_space also walks backward through white_space_before. An invalid byte run advances by
 * the length of its ill-formed subpart, which is at least 1, so no loop stalls.
 */
#include "base/text.hpp"

#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or, when there is none, the length of the maximal
// subpart that starts like one (at least 1), negated.
int sequence_length(std::string_view bytes, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    int length;
    // Four leads narrow the second byte's range: 0xE0 and 0xF0 exclude overlong forms, 0xED
    // excludes the surrogates U+D800 to U+DFFF, and 0xF4 excludes code points above U+10FFFF. The
    // leads 0xC0, 0xC1 and 0xF5 and above are never accepted.
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return -1;
    for (int i = 1; i < length; ++i) {
        // A missing or bad continuation returns the count of bytes accepted so far, negated: E2 82
        // followed by 41 gives -2, so the caller skips E2 82 and then reads 41 afresh.
        if (at + i >= bytes.size()) return -i;
        uint8_t next = byte(at + i);
        uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return -i;
    }
    return length;
}

// The code point of a well-formed sequence.
char32_t decode(std::string_view bytes, size_t at, int length)
{
    auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(bytes[at + i])); };
    switch (length) {
    case 1: return byte(0);
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// The length of the White_Space character at `at`, or 0 when there is none (or the bytes are invalid).
int white_space_at(std::string_view text, size_t at)
{
    int length = sequence_length(text, at);
    if (length <= 0) return 0;
    return is_white_space(decode(text, at, length)) ? length : 0;
}

// The length of the White_Space character that ends just before `end`, or 0.
int white_space_before(std::string_view text, size_t end)
{
    // Steps back over at most three continuation bytes to a lead byte, then accepts only if the
    // sequence starting there ends exactly at `end`.
    for (int length = 1; length <= 4 && static_cast<size_t>(length) <= end; ++length) {
        size_t start = end - length;
        if ((static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) continue;  // a continuation byte
        return white_space_at(text, start) == length ? length : 0;
    }
    return 0;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) return text;
    // Backs off continuation bytes so that no character is cut: "aé" (61 C3 A9) with max_bytes 2
    // lands on A9, so the prefix is "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;  // inside a character
    return text.substr(0, end);
}

bool is_valid_utf8(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        int length = sequence_length(bytes, at);
        if (length < 0) return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        int length = sequence_length(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            // U+FFFD in UTF-8; each ill-formed subpart yields one replacement character.
            text.append("\xEF\xBF\xBD");
            at += -length;
        }
    }
    return text;
}

std::string_view trim_white_space(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        int length = white_space_at(text, start);
        if (length == 0) break;
        start += length;
    }
    size_t end = text.size();
    // Stops at `start`, so a text of nothing but white space gives an empty view.
    while (end > start) {
        int length = white_space_before(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t at = 0, token_start = 0;
    bool in_token = false;
    while (at < text.size()) {
        int space = white_space_at(text, at);
        if (space > 0) {
            if (in_token) tokens.push_back(text.substr(token_start, at - token_start));
            in_token = false;
            at += space;
            continue;
        }
        if (!in_token) token_start = at, in_token = true;
        int length = sequence_length(text, at);
        // Invalid bytes still belong to the token; the negated length moves past them.
        at += length > 0 ? length : -length;
    }
    if (in_token) tokens.push_back(text.substr(token_start));
    return tokens;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed is kept as it is, any carriage return included.
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The loop ends once `start` reaches the size, so "a\n" gives one line, not two.
        start = end + 1;
    }
    return lines;
}
