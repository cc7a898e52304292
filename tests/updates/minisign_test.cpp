// minisign verification against signatures made by the reference minisign tool.

#include "update/minisign.hpp"
#include "base/fd.hpp"
#include "release_kit.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>

namespace {

using updates_test::SigningKey;
using updates_test::TempFolder;

// Verifies `message` from a file on disk, as the updater does with a downloaded package.
Result<void> verify(const SigningKey& key, const std::string& signature_text, const std::string& message)
{
    // The key and the signature are both parsed before anything is written to disk, so a malformed
    // input returns its own parse error and never reaches verify_file.
    auto public_key = minisign::read_public_key_base64(key.public_base64());
    if (!public_key) return fail(public_key.error());
    auto signature = minisign::read_signature(signature_text);
    if (!signature) return fail(signature.error());
    // A new temporary folder holds the message for each call and is removed when this function
    // returns. verify_file reads the bytes through the read-only descriptor, the same way the
    // updater reads a downloaded package.
    TempFolder folder;
    updates_test::write_file(folder.path() / "message", message);
    Fd file(::open((folder.path() / "message").c_str(), O_RDONLY | O_CLOEXEC));
    return minisign::verify_file(*public_key, *signature, file.get());
}

// Splits `text` at each '\n' and replaces line `index`. It then joins the lines again with a '\n'
// after every one, so the result always ends in '\n' and a final newline adds no empty line. For
// example, "a\nb\n" with index 1 and "c" gives "a\nc\n". `index` must be below the line count.
std::string replace_line(const std::string& text, int index, const std::string& line)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    lines[index] = line;
    std::string out;
    for (const auto& each : lines) out += each + "\n";
    return out;
}

// Members are initialized in declaration order, so `folder` exists before `key` makes its files in
// it. Each test gets its own key pair.
class Minisign : public ::testing::Test {
protected:
    TempFolder folder;
    SigningKey key{folder.path()};
    // The message is 100011 bytes long: 100000 'v' characters and then the 11 characters of "the
    // package".
    std::string message = std::string(100000, 'v') + "the package";

    // Writes the message to `p` and signs it. Each call overwrites `p` and `p.minisig`, so callers
    // keep the returned text rather than the file. The default trusted comment is the one the
    // first test compares against.
    std::string signed_text(SigningKey::Variant variant, const std::string& comment = "timestamp:1 file:p")
    {
        updates_test::write_file(folder.path() / "p", message);
        return key.sign(folder.path() / "p", variant, comment);
    }
};

TEST_F(Minisign, AcceptsBothVariantsOfTheReferenceTool)
{
    // Each variant must parse, report through `prehashed` which variant it is, keep its trusted
    // comment, and verify against the unchanged message.
    for (auto variant : {SigningKey::Variant::Prehashed, SigningKey::Variant::Legacy}) {
        auto text = signed_text(variant);
        auto signature = minisign::read_signature(text);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->prehashed, variant == SigningKey::Variant::Prehashed);
        EXPECT_EQ(signature->trusted_comment, "timestamp:1 file:p");
        auto result = verify(key, text, message);
        EXPECT_TRUE(result) << result.error().text;
    }
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign)
{
    TempFolder other_folder;
    SigningKey other(other_folder.path());
    // Both signatures cover the same message and are made before the rows are built. The second
    // signing overwrites p.minisig, but the first signature's text is already held here.
    const std::string prehashed = signed_text(SigningKey::Variant::Prehashed);
    const std::string legacy = signed_text(SigningKey::Variant::Legacy);
    // Each row changes exactly one thing: the message, the key, or the trusted comment on line
    // index 2. That edit leaves the signature lines untouched, so only the check of the comment
    // fails.
    struct Case {
        const char* name;
        const SigningKey& key;
        std::string signature;
        std::string message;
        const char* error;
    } cases[] = {
        {"a changed message (pre-hashed)", key, prehashed, message + "!", "the signature does not match the package"},
        {"a changed message (legacy)", key, legacy, "x" + message.substr(1), "the signature does not match the package"},
        {"another key", other, prehashed, message, "the signature was made with a different key"},
        {"a changed trusted comment", key, replace_line(prehashed, 2, "trusted comment: timestamp:1 file:evil"), message,
         "the signature's trusted comment does not match its signature"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto result = verify(row.key, row.signature, row.message);
        // ASSERT_FALSE returns from the whole test, so an accepted row also skips the rows after
        // it.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, row.error);
    }
}

TEST_F(Minisign, RefusesMalformedSignaturesAndKeys)
{
    const std::string good = signed_text(SigningKey::Variant::Prehashed);
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } signatures[] = {
        {"empty", "", "the signature is not a minisign signature"},
        {"three lines", replace_line(good, 3, "").substr(0, good.rfind('\n', good.size() - 2)), "the signature is not a minisign signature"},
        {"signature line not base64", replace_line(good, 1, "!!!!"), "the signature is not a minisign signature"},
        {"no trusted comment", replace_line(good, 2, "comment: x"), "the signature is not a minisign signature"},
        {"another algorithm", replace_line(good, 1, "RXg" + good.substr(good.find('\n') + 4, 97)),
         "the signature uses an algorithm other than Ed25519"},
    };
    // Every one of these is refused by read_signature itself, before any key or file is involved.
    for (const auto& row : signatures) {
        SCOPED_TRACE(row.name);
        auto signature = minisign::read_signature(row.text);
        ASSERT_FALSE(signature);
        EXPECT_EQ(signature.error().text, row.error);
    }
    // A control case: the real public-key file parses. This way the refusals below come from their
    // inputs and not from the reader.
    EXPECT_TRUE(minisign::read_public_key_file(key.public_file_text()));
    // An empty string, a comment line alone, a short base64 string and text that is not base64
    // must all be refused by the base64 reader.
    for (const char* bad : {"", "untrusted comment: x\n", "dW50cnVzdGVk", "not base64 at all"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(minisign::read_public_key_base64(bad));
    }
}

}  // namespace
