// Feeds arbitrary text to what the updater reads from outside: the release manifest (with the version
// rules) and the minisign signature and public-key files. Whatever a reader accepts must be consistent:
// an announced update is newer than the running version, versions order as a total order, and a
// signature that was read never verifies a message it was not made for.

#include "update/manifest.hpp"
#include "update/minisign.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

const auto running = *update::SemanticVersion::parse("0.2.1");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto update = update::read_manifest(text, running, "linux-x86_64");
    if (!update) check(update.error().text.starts_with("the release manifest"));
    else if (*update) check(update::SemanticVersion::parse((*update)->version).value() > running);

    if (auto version = update::SemanticVersion::parse(text)) {
        check(*version == *version);
        check(((*version <=> running) < 0) == ((running <=> *version) > 0));
    }

    if (auto signature = minisign::read_signature(text)) {
        minisign::PublicKey key;
        key.key_id = signature->key_id;
        const int fd = memfd_create("message", MFD_CLOEXEC);
        if (fd >= 0) {
            if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size))
                check(!minisign::verify_file(key, *signature, fd));  // the all-zero key signs nothing
            close(fd);
        }
    }
    (void)minisign::read_public_key_file(text);
    (void)minisign::read_public_key_base64(text);
    return 0;
}
