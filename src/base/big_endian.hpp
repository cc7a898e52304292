#pragma once
// Unsigned numbers in big-endian (network) byte order, the order of every number the phone's protocol
// carries. Works on any one-byte element type (std::uint8_t, char, std::byte). Pure and constexpr.

#include <concepts>
#include <cstddef>
#include <cstdint>

template <class Byte>
concept OneByte = sizeof(Byte) == 1 && (std::integral<Byte> || std::same_as<Byte, std::byte>);

// The number in the sizeof(T) bytes at `bytes`.
template <std::unsigned_integral T, OneByte Byte>
constexpr T read_be(const Byte* bytes)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | static_cast<std::uint8_t>(bytes[i]));
    return value;
}

// Writes `value` into the sizeof(T) bytes at `out`.
template <std::unsigned_integral T, OneByte Byte>
constexpr void write_be(T value, Byte* out)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<Byte>(value >> (8 * (sizeof(T) - 1 - i)));
}

// Appends `value`'s sizeof(T) bytes to a byte container (std::vector<std::uint8_t>, std::string, ...).
template <std::unsigned_integral T, class Bytes>
    requires OneByte<typename Bytes::value_type>
void append_be(Bytes& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<typename Bytes::value_type>(value >> (8 * (sizeof(T) - 1 - i))));
}
