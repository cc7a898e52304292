/*
 * Decodes the messages the phone sends on the control connection and runs the loop that hands
 * clipboard text to a callback. next reads one type byte and dispatches on it: clipboard text goes
 * through read_clipboard, and the other known types are read to their end and reported as
 * IgnoredDeviceMsg. A clipboard body over the limit is skipped through discard.
 * run_device_messages calls next until it returns nothing and passes each ClipboardText's string
 * to the callback on the reading thread.
 */
#include "session/device_msg.hpp"

#include "base/big_endian.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace session {

namespace {

enum class DeviceMsgType : std::uint8_t {
    clipboard = 0,
    ack_clipboard = 1,
    uhid_output = 2,
};

}  // namespace

// Reads `count` bytes in pieces of a fixed size, so that any length costs the same memory.
bool DeviceMsgReader::discard(std::size_t count)
{
    std::array<std::uint8_t, 8192> piece;
    while (count > 0) {
        // For a count of 20000 the steps are 8192, 8192 and 3616.
        std::size_t step = std::min(count, piece.size());
        if (!read_exact({piece.data(), step})) return false;
        count -= step;
    }
    return true;
}

std::optional<DeviceMsg> DeviceMsgReader::read_clipboard()
{
    std::array<std::uint8_t, 4> length_bytes;  // u32 length
    if (!read_exact(length_bytes)) return std::nullopt;
    std::uint32_t length = read_be<std::uint32_t>(length_bytes.data());
    // A body over the limit is still consumed, so the next type byte lines up.
    if (length > device_clipboard_limit) {
        if (!discard(length)) return std::nullopt;
        return IgnoredDeviceMsg{};
    }
    std::vector<std::uint8_t> body(length);
    if (!read_exact(body)) return std::nullopt;
    return ClipboardText{utf8_lossy({reinterpret_cast<const char*>(body.data()), body.size()})};
}

std::optional<DeviceMsg> DeviceMsgReader::next()
{
    std::uint8_t type;
    if (!read_exact({&type, 1})) return std::nullopt;
    // A type byte outside 0 to 2 matches no case and falls through to the end.
    switch (static_cast<DeviceMsgType>(type)) {
    case DeviceMsgType::clipboard: return read_clipboard();
    case DeviceMsgType::ack_clipboard: {
        std::array<std::uint8_t, 8> sequence;  // u64, not used
        if (!read_exact(sequence)) return std::nullopt;
        return IgnoredDeviceMsg{};
    }
    case DeviceMsgType::uhid_output: {
        std::array<std::uint8_t, 4> head;  // u16 not looked at, u16 size
        if (!read_exact(head)) return std::nullopt;
        // Bytes 2 and 3 of the head give the body size, so a body holds at most 65535 bytes.
        std::vector<std::uint8_t> body(read_be<std::uint16_t>(head.data() + 2));
        if (!read_exact(body)) return std::nullopt;
        return IgnoredDeviceMsg{};
    }
    }
    return std::nullopt;
}

void run_device_messages(Fd connection, const std::function<void(std::string)>& on_clipboard_text)
{
    DeviceMsgReader reader(connection.get());
    while (auto msg = reader.next()) {
        // Only clipboard text reaches the callback; ignored messages just keep the loop going.
        if (auto* clipboard = std::get_if<ClipboardText>(&*msg)) on_clipboard_text(std::move(clipboard->text));
    }
    // `connection` closes here; the session's duplicate stays open for writing.
}

}  // namespace session
