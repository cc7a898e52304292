#pragma once
// Messages that the phone sends back on the control connection (DeviceMsg), and the device-message
// thread's body, which puts the phone's clipboard text onto the desktop clipboard.
//
// Wire form, big-endian: one type byte, then
//   0  clipboard text: u32 length L, L bytes of UTF-8
//   1  8 bytes, ignored
//   2  2 bytes not looked at, u16 size S, S bytes, ignored
// Any other type ends the reading: its body's form is unknown, so nothing after it could be framed.

#include "base/fd.hpp"
#include "base/buffered_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace session {

// The longest clipboard text taken from the phone: far more than anyone copies there, and it keeps a corrupt
// or hostile length (up to 4 GiB) from becoming an allocation of that size. A longer text is read in small
// pieces and dropped, which keeps the stream framed, so later messages are still read.
inline constexpr std::uint32_t device_clipboard_limit = 1u << 20;

struct ClipboardText {
    std::string text;  // invalid UTF-8 replaced by U+FFFD
};

// A message that was read whole and is not used: types 1 and 2, and a clipboard text over the limit.
struct IgnoredDeviceMsg {};

using DeviceMsg = std::variant<ClipboardText, IgnoredDeviceMsg>;

// Reads DeviceMsgs from a blocking socket through one 8 KiB buffer. Does not own the socket. One thread.
class DeviceMsgReader {
public:
    explicit DeviceMsgReader(int socket) : m_reader(socket, 8192) {}

    // Blocks for the next whole message. Nothing when the stream ends (also inside a message, whose part
    // read so far is dropped), when a read fails, or when the type is not 0, 1 or 2; then nothing after the
    // type byte has been read.
    std::optional<DeviceMsg> next();

private:
    bool read_exact(std::span<std::uint8_t> out) { return m_reader.read_exact(out).has_value(); }
    bool discard(std::size_t count);
    std::optional<DeviceMsg> read_clipboard();

    BufferedReader m_reader;
};

// The device-message thread's body: reads messages until the reader gives none, hands each clipboard
// text to `on_clipboard_text` and waits for it to return, then closes `connection`. It cannot be stopped
// from outside except by shutting the connection down (session_stop does, through the session's
// duplicate). Reports nothing; the callback's own failures are its business.
void run_device_messages(Fd connection, const std::function<void(std::string)>& on_clipboard_text);

}  // namespace session
