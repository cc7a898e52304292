#pragma once
// ControlMsg: one control message from the page, as read from the JSON value of `send_control`'s `msg`.
//
// The JSON form is an object tagged by `type` (`{"type":"key","action":0,...}`), or an array holding the tag
// first and the field values in the order the structs below declare them (`["key",0,29,0,0]`). Every field
// is required; keys that name no field are ignored. The variants are listed in their fixed order, which is
// also the order of the tags in the unknown-variant complaint.

#include "base/json_reader.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace session {

namespace control {

struct Key {
    std::uint8_t action = 0;
    std::uint32_t keycode = 0;
    std::uint32_t repeat = 0;
    std::uint32_t meta_state = 0;  // JSON key `metaState`
    bool operator==(const Key&) const = default;
};

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

struct Touch {
    std::uint8_t action = 0;  // 0 down, 1 up, 2 move
    std::int64_t pointer_id = 0;  // JSON key `pointerId`
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    float pressure = 0;
    std::uint32_t action_button = 0;  // JSON key `actionButton`
    std::uint32_t buttons = 0;
    bool operator==(const Touch&) const = default;
};

struct Scroll {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    float hscroll = 0;
    float vscroll = 0;
    std::uint32_t buttons = 0;
    bool operator==(const Scroll&) const = default;
};

struct BackOrScreenOn {
    std::uint8_t action = 0;
    bool operator==(const BackOrScreenOn&) const = default;
};

struct ExpandNotifications {
    bool operator==(const ExpandNotifications&) const = default;
};

struct ExpandSettings {
    bool operator==(const ExpandSettings&) const = default;
};

struct CollapsePanels {
    bool operator==(const CollapsePanels&) const = default;
};

struct SetClipboard {
    std::uint64_t sequence = 0;
    std::string text;
    bool paste = false;
    bool operator==(const SetClipboard&) const = default;
};

struct SetDisplayPower {
    bool on = false;
    bool operator==(const SetDisplayPower&) const = default;
};

struct RotateDevice {
    bool operator==(const RotateDevice&) const = default;
};

struct ResetVideo {
    bool operator==(const ResetVideo&) const = default;
};

}  // namespace control

using ControlMsg = std::variant<control::Key, control::Text, control::Touch, control::Scroll,
    control::BackOrScreenOn, control::ExpandNotifications, control::ExpandSettings, control::CollapsePanels,
    control::SetClipboard, control::SetDisplayPower, control::RotateDevice, control::ResetVideo>;

// Reads a ControlMsg from its JSON value. The error's text is the reader's bare complaint, e.g.
// "invalid value: integer `300`, expected u8"; the dispatcher adds which argument it was.
// Object keys are read in ascending byte order, so of two bad values the one under the smaller key is named.
Result<ControlMsg> read_control_msg(const json::Value& value);

}  // namespace session
