#pragma once
// Golden bytes written the way a box reads: hex digits (spaces ignored) and "four" ASCII characters in
// double quotes, e.g. golden(R"(00000014 "ftyp" "qt  " 00000200 "qt  ")").

#include "base/big_endian.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace recorder_test {

inline std::vector<std::uint8_t> golden(std::string_view text)
{
    std::vector<std::uint8_t> out;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ' ' || c == '\n') {
            ++i;
        } else if (c == '"') {
            std::size_t end = text.find('"', i + 1);
            for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(text[k]));
            i = end + 1;
        } else {
            out.push_back(static_cast<std::uint8_t>(digit(c) * 16 + digit(text.at(i + 1))));
            i += 2;
        }
    }
    return out;
}

// A big-endian u32 (width 4) or u64 (width 8) read from a byte string, for checking one field of a larger box.
inline std::uint64_t be_field(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width)
{
    if (offset + width > bytes.size()) throw std::out_of_range("field past the end");
    return width == 8 ? read_be<std::uint64_t>(&bytes[offset]) : read_be<std::uint32_t>(&bytes[offset]);
}

}  // namespace recorder_test
