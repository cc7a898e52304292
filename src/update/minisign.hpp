#pragma once
// minisign public keys and signatures, and their verification (Ed25519 through libsodium).
//
// A public-key file holds an untrusted comment line and a key line: base64 of "Ed", an 8-byte key id and
// the 32-byte Ed25519 key. A signature file holds an untrusted comment line, a signature line (base64 of
// the algorithm "Ed" or "ED", the signer's key id and a 64-byte signature), a trusted comment line and the
// global signature line (base64 of a 64-byte signature over the signature and the trusted comment). "Ed"
// signs the message itself; "ED" signs its BLAKE2b-512 digest.
//
// Pure functions and one value type; any thread.

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the message
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a public-key file.
Result<PublicKey> read_public_key_file(std::string_view text);
// Reads a public-key file given as base64 of its whole text, the form a build setting holds it in.
Result<PublicKey> read_public_key_base64(std::string_view base64);

// Reads the text of a signature file.
Result<Signature> read_signature(std::string_view text);

// Checks what can be checked before the message is at hand: that the signature was made with `key` (its
// key id) and that its trusted comment is the signer's (the global signature). Only after this holds may
// the trusted comment be believed.
Result<void> verify_signer(const PublicKey& key, const Signature& signature);

// Verifies the signature over the whole content of the open file `fd`, read from its start; the file is
// never held in memory. "ED" reads it in pieces into the running BLAKE2b-512 digest; "Ed" (which signs
// the message itself, and libsodium verifies only a message given whole) maps it read-only, so the
// bytes stay in the page cache. Blocks on the file's reads.
Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace minisign
