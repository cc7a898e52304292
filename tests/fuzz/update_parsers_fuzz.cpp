// Feeds arbitrary text to what the updater reads from outside: the release manifest (with the version
// rules) and the minisign signature and public-key files. Whatever a reader accepts must be consistent:
// an announced update is newer than the running version, versions order as a total order, and a
// signature that was read never verifies a message it was not made for.

#include "base/minisign.hpp"
#include "shell/update_manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

const auto running = *shell::SemanticVersion::parse("0.2.1");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto update = shell::read_manifest(text, running, "linux-x86_64");
    if (!update) check(update.error().text.starts_with("the release manifest"));
    else if (*update) check(shell::SemanticVersion::parse((*update)->version).value() > running);

    if (auto version = shell::SemanticVersion::parse(text)) {
        check(*version == *version);
        check(((*version <=> running) < 0) == ((running <=> *version) > 0));
    }

    if (auto signature = minisign::read_signature(text)) {
        minisign::PublicKey key;
        key.key_id = signature->key_id;
        minisign::Verifier verifier(key, *signature);
        verifier.update({data, size});
        check(!verifier.finish());  // the all-zero key signs nothing
    }
    (void)minisign::read_public_key_file(text);
    (void)minisign::read_public_key_base64(text);
    return 0;
}
