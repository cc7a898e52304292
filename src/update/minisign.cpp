/*
 * Reads minisign public keys and signatures, and verifies a file against them with libsodium. Both
 * readers split the text into lines and decode the base64 lines into fixed-size fields.
 * read_public_key_base64 first removes one more layer of base64. verify_file first runs
 * verify_signer, which checks the key id and the global signature over the signature and the
 * trusted comment. It then checks the main signature against either a BLAKE2b-512 digest read in
 * pieces or the whole file mapped into memory. Every public function calls initialise_sodium
 * before using libsodium.
 */
#include "update/minisign.hpp"

#include "base/os_error.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace minisign {

namespace {

constexpr std::string_view comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// libsodium must be initialised once before use; it is safe to call again from any thread.
void initialise_sodium()
{
    // The function-local static makes sodium_init run only on the first call. C++ initialises it
    // once even when threads race.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    // A final newline adds no empty line, so "a\nb\n" gives two lines. "a\n\nb" gives three, the
    // middle one empty. A '\r' before each newline is dropped.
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
    // Each 4 characters decode to at most 3 bytes, so 56 characters get room for 45. Because `end`
    // must reach the text's end, any character where decoding stopped, such as a space, refuses
    // the whole text.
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

Result<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> blake2b_of_file(int fd)
{
    crypto_generichash_state state;
    // With no key and a 64-byte output, this is the BLAKE2b-512 digest that "ED" signatures cover.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buffer(64 * 1024);
    // pread starts at offset 0 whatever the descriptor's current position is. A descriptor just
    // written to by appends needs no seek.
    for (off_t at = 0;;) {
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("the package could not be read: " + os_error_text(errno));
        if (got == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
        at += got;
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// A file mapped read-only for as long as this lives; an empty file maps to no bytes.
class MappedFile {
public:
    static Result<MappedFile> map(int fd)
    {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return fail("the package could not be read: " + os_error_text(errno));
        MappedFile mapped;
        mapped.m_size = static_cast<std::size_t>(status.st_size);
        // mmap refuses a length of zero, so an empty file keeps no mapping. bytes() then answers
        // an empty span, which is verified as an empty message.
        if (mapped.m_size == 0) return mapped;
        void* address = ::mmap(nullptr, mapped.m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) return fail("the package could not be read: " + os_error_text(errno));
        mapped.m_address = address;
        return mapped;
    }
    MappedFile(MappedFile&& other) noexcept
        : m_address(std::exchange(other.m_address, nullptr)), m_size(std::exchange(other.m_size, 0))
    {
    }
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile()
    {
        if (m_address) ::munmap(m_address, m_size);
    }
    std::span<const std::uint8_t> bytes() const
    {
        return m_address ? std::span(static_cast<const std::uint8_t*>(m_address), m_size) : std::span<const std::uint8_t>();
    }

private:
    MappedFile() = default;
    void* m_address = nullptr;
    std::size_t m_size = 0;
};

}  // namespace

Result<PublicKey> read_public_key_file(std::string_view text)
{
    initialise_sodium();
    auto lines = lines_of(text);
    // Exactly two lines are needed; a final newline is allowed, because lines_of adds no line for
    // it.
    if (lines.size() != 2 || !lines[0].starts_with(comment_prefix)) return fail("not a minisign public key");
    auto bytes = decode_base64(lines[1]);
    // 42 bytes hold the 2-byte algorithm, the 8-byte key id and the 32-byte key, in that order.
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
    // The signature line is 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature.
    if (!main || main->size() != 74 || !global || global->size() != 64)
        return fail("the signature is not a minisign signature");
    Signature signature;
    if ((*main)[0] != 'E' || ((*main)[1] != 'd' && (*main)[1] != 'D'))
        return fail("the signature uses an algorithm other than Ed25519");
    signature.prehashed = (*main)[1] == 'D';
    std::memcpy(signature.key_id.data(), main->data() + 2, 8);
    std::memcpy(signature.signature.data(), main->data() + 10, 64);
    // The trusted comment is kept exactly as written after its prefix; only a line-ending '\r' was
    // removed.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

Result<void> verify_signer(const PublicKey& key, const Signature& signature)
{
    initialise_sodium();
    if (signature.key_id != key.key_id) return fail("the signature was made with a different key");
    // The global signature covers the 64 signature bytes followed by the trusted comment. A change
    // to either one fails it.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return fail("the signature's trusted comment does not match its signature");
    return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd)
{
    initialise_sodium();
    // The signer is checked first, so a signature made with another key fails with that message
    // before the file is read.
    TRY(verify_signer(key, signature));
    auto matches = [&](std::span<const std::uint8_t> message) {
        return crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) == 0;
    };
    bool good = false;
    if (signature.prehashed) {
        auto digest = TRY(blake2b_of_file(fd));
        good = matches(digest);
    } else {
        auto mapped = TRY(MappedFile::map(fd));
        good = matches(mapped.bytes());
    }
    if (!good) return fail("the signature does not match the package");
    return {};
}

}  // namespace minisign
