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

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Verifies a message given in pieces. For "Ed" signatures the message is kept in memory until finish();
// "ED" signatures only keep the running digest.
class Verifier {
public:
    Verifier(PublicKey key, Signature signature);
    void update(std::span<const std::uint8_t> bytes);
    // Checks the key id, the signature over the message and the global signature over the trusted comment.
    Result<void> finish();

private:
    PublicKey m_key;
    Signature m_signature;
    crypto_generichash_state m_hash_state;  // BLAKE2b-512 of the message so far, for "ED"
    std::vector<std::uint8_t> m_message;
};

}  // namespace minisign
