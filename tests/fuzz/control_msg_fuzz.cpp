// Feeds arbitrary text to the ControlMsg reader. Whatever it accepts must encode within the wire limits,
// and must read back the same from its array form.

#include "session/control_encoding.hpp"
#include "session/control_msg.hpp"
#include "base/big_endian.hpp"
#include "base/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace session::control;
using json::Value;

// Each overload builds the array that read_control_msg accepts for one message kind, its name
// first and then its fields in order, so the round trip at the end can read it back and compare it
// with the message.
Value array_form(const Key& m) { return Value::array({"key", m.action, m.keycode, m.repeat, m.meta_state}); }
Value array_form(const Text& m) { return Value::array({"text", m.text}); }
Value array_form(const Touch& m)
{
    return Value::array({"touch", m.action, m.pointer_id, m.x, m.y, m.width, m.height, m.pressure, m.action_button,
        m.buttons});
}
Value array_form(const Scroll& m)
{
    return Value::array({"scroll", m.x, m.y, m.width, m.height, m.hscroll, m.vscroll, m.buttons});
}
Value array_form(const BackOrScreenOn& m) { return Value::array({"backOrScreenOn", m.action}); }
Value array_form(const ExpandNotifications&) { return Value::array({"expandNotifications"}); }
Value array_form(const ExpandSettings&) { return Value::array({"expandSettings"}); }
Value array_form(const CollapsePanels&) { return Value::array({"collapsePanels"}); }
Value array_form(const SetClipboard& m) { return Value::array({"setClipboard", m.sequence, m.text, m.paste}); }
Value array_form(const SetDisplayPower& m) { return Value::array({"setDisplayPower", m.on}); }
Value array_form(const RotateDevice&) { return Value::array({"rotateDevice"}); }
Value array_form(const ResetVideo&) { return Value::array({"resetVideo"}); }

// Entry i belongs to alternative i of the message variant, as msg->index() picks it, so both
// tables must follow the order of the variant's alternatives.
constexpr std::uint8_t type_bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 17};
constexpr std::size_t fixed_sizes[] = {14, 5, 32, 21, 2, 1, 1, 1, 14, 2, 1, 1};

// Aborting rather than asserting makes a failed check a crash that the fuzzer records, whatever
// the build settings.
void check(bool condition)
{
    if (!condition) std::abort();
}

std::uint32_t length_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return read_be<std::uint32_t>(bytes.data() + at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto value = json::parse({reinterpret_cast<const char*>(data), size});
    // Input that is not JSON is skipped: only values that reach the reader are tested.
    if (!value) return 0;
    auto msg = session::read_control_msg(*value);
    if (!msg) {
        // A rejected value must still say why.
        check(!msg.error().text.empty());
        return 0;
    }

    auto bytes = session::serialize_control_msg(*msg);
    std::size_t index = msg->index();
    check(!bytes.empty() && bytes[0] == type_bytes[index]);
    // Text is laid out as one type byte, a 4-byte big-endian length at offset 1 and the text from
    // offset 5. The text may be cut to text_cap, so the encoded bytes must be a prefix of the
    // original and still valid UTF-8, with no character cut in half.
    if (auto* text = std::get_if<Text>(&*msg)) {
        std::uint32_t n = length_at(bytes, 1);
        check(n <= session::text_cap && bytes.size() == 5 + n);
        check(std::string_view(text->text).starts_with({reinterpret_cast<const char*>(bytes.data() + 5), n}));
        check(is_valid_utf8({reinterpret_cast<const char*>(bytes.data() + 5), n}));
    } else if (auto* clipboard = std::get_if<SetClipboard>(&*msg)) {
        // SetClipboard keeps its text length at offset 10 and its text from offset 14.
        std::uint32_t n = length_at(bytes, 10);
        check(n <= session::clipboard_text_cap && bytes.size() == 14 + n);
        check(std::string_view(clipboard->text).starts_with({reinterpret_cast<const char*>(bytes.data() + 14), n}));
        check(is_valid_utf8({reinterpret_cast<const char*>(bytes.data() + 14), n}));
    } else {
        // Every other kind always encodes to one fixed size.
        check(bytes.size() == fixed_sizes[index]);
    }

    // Reading the message's array form again must give an equal message.
    auto again = session::read_control_msg(std::visit([](const auto& m) { return array_form(m); }, *msg));
    check(again && *again == *msg);
    return 0;
}
