#include "update/minisign.hpp"

#include <cstring>
#include <optional>

namespace minisign {

namespace {

constexpr std::string_view comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// libsodium must be initialised once before use; it is safe to call again from any thread.
void initialise_sodium()
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}  // namespace

Result<PublicKey> read_public_key_file(std::string_view text)
{
    initialise_sodium();
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(comment_prefix)) return fail("not a minisign public key");
    auto bytes = decode_base64(lines[1]);
    if (!bytes || bytes->size() != 42) return fail("not a minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the minisign public key is not an Ed25519 key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<PublicKey> read_public_key_base64(std::string_view base64)
{
    initialise_sodium();
    auto file = decode_base64(base64);
    if (!file) return fail("not a minisign public key");
    return read_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> read_signature(std::string_view text)
{
    initialise_sodium();
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(comment_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail("the signature is not a minisign signature");
    auto main = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!main || main->size() != 74 || !global || global->size() != 64)
        return fail("the signature is not a minisign signature");
    Signature signature;
    if ((*main)[0] != 'E' || ((*main)[1] != 'd' && (*main)[1] != 'D'))
        return fail("the signature uses an algorithm other than Ed25519");
    signature.prehashed = (*main)[1] == 'D';
    std::memcpy(signature.key_id.data(), main->data() + 2, 8);
    std::memcpy(signature.signature.data(), main->data() + 10, 64);
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

Verifier::Verifier(PublicKey key, Signature signature) : m_key(key), m_signature(std::move(signature))
{
    initialise_sodium();
    crypto_generichash_init(&m_hash_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Verifier::update(std::span<const std::uint8_t> bytes)
{
    if (m_signature.prehashed) crypto_generichash_update(&m_hash_state, bytes.data(), bytes.size());
    else m_message.insert(m_message.end(), bytes.begin(), bytes.end());
}

Result<void> Verifier::finish()
{
    if (m_signature.key_id != m_key.key_id) return fail("the signature was made with a different key");
    std::span<const std::uint8_t> signed_bytes = m_message;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (m_signature.prehashed) {
        crypto_generichash_final(&m_hash_state, digest.data(), digest.size());
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(m_signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    m_key.key.data()) != 0)
        return fail("the signature does not match the package");
    std::vector<std::uint8_t> global(m_signature.signature.begin(), m_signature.signature.end());
    global.insert(global.end(), m_signature.trusted_comment.begin(), m_signature.trusted_comment.end());
    if (crypto_sign_verify_detached(m_signature.global_signature.data(), global.data(), global.size(), m_key.key.data()) != 0)
        return fail("the signature's trusted comment does not match its signature");
    return {};
}

}  // namespace minisign
