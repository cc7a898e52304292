// Feeds arbitrary bytes, as the phone's side of the control connection, to the device-message thread's
// body, and compares the clipboard texts it delivers with a plain reading of the same bytes.

#include "session/device_msg.hpp"
#include "base/big_endian.hpp"
#include "base/text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

// The texts the phone sent, read straight from the bytes: no buffer, no early ends but the rules'.
std::vector<std::string> expected_texts(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> texts;
    std::size_t at = 0;
    auto take = [&](std::size_t count) {
        if (size - at < count) return false;
        at += count;
        return true;
    };
    while (at < size) {
        std::uint8_t type = data[at++];
        if (type == 0) {
            if (!take(4)) break;
            std::uint32_t length = read_be<std::uint32_t>(data + at - 4);
            if (!take(length)) break;
            if (length <= session::device_clipboard_limit)
                texts.push_back(utf8_lossy({reinterpret_cast<const char*>(data + at - length), length}));
        } else if (type == 1) {
            if (!take(8)) break;
        } else if (type == 2) {
            if (!take(4)) break;
            if (!take(read_be<std::uint16_t>(data + at - 2))) break;
        } else {
            break;
        }
    }
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A memory file stands in for the socket: the reader only reads, and the end of the file is the end
    // of the stream.
    Fd file(::memfd_create("device-messages", MFD_CLOEXEC));
    check(file.valid());
    check(size == 0 || ::write(file.get(), data, size) == static_cast<ssize_t>(size));
    check(::lseek(file.get(), 0, SEEK_SET) == 0);

    std::vector<std::string> texts;
    session::run_device_messages(std::move(file), [&](std::string text) {
        check(is_valid_utf8(text));
        texts.push_back(std::move(text));
    });
    check(texts == expected_texts(data, size));
    return 0;
}
