/*
 * Draws the random session id and formats it as fixed-width hexadecimal.
 */
#include "session/scid.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace session {

std::uint32_t draw_scid()
{
    if (sodium_init() < 0) {
        std::fputs("libsodium could not be initialised\n", stderr);
        std::abort();
    }
    // SipHash-2-4 is libsodium's keyed short-input hash; the key is new for every id.
    unsigned char key[crypto_shorthash_KEYBYTES];
    randombytes_buf(key, sizeof key);
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock before the epoch is clamped to 0 instead of being wrapped into a huge unsigned
    // value.
    std::uint64_t clock = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
    unsigned char input[8];
    // The clock's bytes go in least significant first, and the first 8 digest bytes are read back
    // in the same order.
    for (int i = 0; i < 8; ++i) input[i] = static_cast<unsigned char>(clock >> (8 * i));
    unsigned char digest[crypto_shorthash_BYTES];
    crypto_shorthash(digest, input, sizeof input, key);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{digest[i]} << (8 * i);
    // Masking keeps 31 bits, so the id is at most 0x7FFFFFFF and its hex form never needs more
    // than 8 digits.
    return static_cast<std::uint32_t>(value & 0x7FFF'FFFF);
}

std::string scid_text(std::uint32_t scid)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", scid);
    return text;
}

}  // namespace session
