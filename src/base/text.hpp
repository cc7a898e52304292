#pragma once
// Text helpers for bytes that come from outside (program output, phone data): UTF-8 checks and lossy
// decoding, and white space as Unicode defines it (the White_Space property), not only ASCII.

#include <string>
#include <string_view>
#include <vector>

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (each maximal ill-formed subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the UTF-8 text contains `needle` anywhere.
inline bool contains(std::string_view text, std::string_view needle)
{
    return text.find(needle) != std::string_view::npos;
}

// The longest start of the text that has at most `max_bytes` bytes and ends at a character boundary;
// the whole text when it fits. Expects valid UTF-8.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text without White_Space characters at both ends. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The tokens between runs of White_Space characters; no empty tokens. Expects valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view text);

// The lines of a text: split at each line feed, one carriage return before it removed; a line feed at the
// very end starts no further line, and a last line without one counts.
std::vector<std::string_view> split_lines(std::string_view text);
