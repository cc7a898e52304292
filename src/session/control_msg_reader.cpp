/*
 * Reads a ControlMsg from JSON through tables. Each variant's Layout lists its fields' JSON keys
 * with typed readers, made by `set`, which stores a json reader's result through a member pointer.
 * `variants` ties each tag to the object and array readers of its message type. read_control_msg
 * finds the tag, then gives the whole value to the matching reader. Each reader stops at the first
 * refused value, so only one complaint ever comes back.
 */
#include "session/control_msg.hpp"

#include <array>
#include <span>
#include <string_view>

namespace session {

namespace {

using json::Value;
using namespace control;

// One field of a variant: its JSON key and how its value is read into the message.
template <class Msg>
struct Field {
    std::string_view key;
    Result<void> (*read)(Msg& msg, const Value& value);
};

// Gets the class out of a member-pointer type, so that `set` takes the right message type: for
// &Key::action, Type is std::uint8_t and Class is Key.
template <class>
struct MemberOf;
template <class Class, class Type>
struct MemberOf<Type Class::*> {
    using type = Class;
};

template <auto member, auto reader>
Result<void> set(typename MemberOf<decltype(member)>::type& msg, const Value& value)
{
    // When the reader refuses the value, its error goes back unchanged and the member keeps its
    // default.
    msg.*member = TRY(reader(value));
    return {};
}

// The fields of each variant in their fixed order (the order of the array form), and how a too-short
// array form names the variant.
template <class Msg>
struct Layout {
    // The general form covers the five field-less variants: ExpandNotifications, ExpandSettings,
    // CollapsePanels, RotateDevice and ResetVideo. Any object carrying just their tag reads
    // successfully. Their empty description is never used, because from_array's loop never runs
    // for them.
    static constexpr std::string_view description = "";
    static constexpr std::array<Field<Msg>, 0> fields{};
};

template <>
struct Layout<Key> {
    // Used only when an array is too short.
    static constexpr std::string_view description = "struct variant ControlMsg::Key with 4 elements";
    static constexpr std::array<Field<Key>, 4> fields{{
        {"action", set<&Key::action, json::read_u8>},
        {"keycode", set<&Key::keycode, json::read_u32>},
        {"repeat", set<&Key::repeat, json::read_u32>},
        {"metaState", set<&Key::meta_state, json::read_u32>},
    }};
};

template <>
struct Layout<Text> {
    static constexpr std::string_view description = "struct variant ControlMsg::Text with 1 element";
    static constexpr std::array<Field<Text>, 1> fields{{
        {"text", set<&Text::text, json::read_string>},
    }};
};

template <>
struct Layout<Touch> {
    static constexpr std::string_view description = "struct variant ControlMsg::Touch with 9 elements";
    static constexpr std::array<Field<Touch>, 9> fields{{
        {"action", set<&Touch::action, json::read_u8>},
        {"pointerId", set<&Touch::pointer_id, json::read_i64>},
        {"x", set<&Touch::x, json::read_i32>},
        {"y", set<&Touch::y, json::read_i32>},
        {"width", set<&Touch::width, json::read_u16>},
        {"height", set<&Touch::height, json::read_u16>},
        {"pressure", set<&Touch::pressure, json::read_f32>},
        {"actionButton", set<&Touch::action_button, json::read_u32>},
        {"buttons", set<&Touch::buttons, json::read_u32>},
    }};
};

template <>
struct Layout<Scroll> {
    static constexpr std::string_view description = "struct variant ControlMsg::Scroll with 7 elements";
    static constexpr std::array<Field<Scroll>, 7> fields{{
        {"x", set<&Scroll::x, json::read_i32>},
        {"y", set<&Scroll::y, json::read_i32>},
        {"width", set<&Scroll::width, json::read_u16>},
        {"height", set<&Scroll::height, json::read_u16>},
        {"hscroll", set<&Scroll::hscroll, json::read_f32>},
        {"vscroll", set<&Scroll::vscroll, json::read_f32>},
        {"buttons", set<&Scroll::buttons, json::read_u32>},
    }};
};

template <>
struct Layout<BackOrScreenOn> {
    static constexpr std::string_view description = "struct variant ControlMsg::BackOrScreenOn with 1 element";
    static constexpr std::array<Field<BackOrScreenOn>, 1> fields{{
        {"action", set<&BackOrScreenOn::action, json::read_u8>},
    }};
};

template <>
struct Layout<SetClipboard> {
    static constexpr std::string_view description = "struct variant ControlMsg::SetClipboard with 3 elements";
    static constexpr std::array<Field<SetClipboard>, 3> fields{{
        {"sequence", set<&SetClipboard::sequence, json::read_u64>},
        {"text", set<&SetClipboard::text, json::read_string>},
        {"paste", set<&SetClipboard::paste, json::read_bool>},
    }};
};

template <>
struct Layout<SetDisplayPower> {
    static constexpr std::string_view description = "struct variant ControlMsg::SetDisplayPower with 1 element";
    static constexpr std::array<Field<SetDisplayPower>, 1> fields{{
        {"on", set<&SetDisplayPower::on, json::read_bool>},
    }};
};

// The object's keys arrive in ascending byte order (json::Value keeps its maps sorted); the first value
// refused ends the reading, and only then are missing fields looked for, in the fields' own order.
template <class Msg>
Result<ControlMsg> from_object(const Value& object)
{
    // No field is named "type", so the tag key and any unknown key match nothing and are skipped.
    // Example: keys arrive as action, keycode, metaState, repeat, type. If keycode and repeat are
    // both bad, keycode is the one named.
    constexpr auto& fields = Layout<Msg>::fields;
    Msg msg;
    std::array<bool, fields.size()> seen{};
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != entry.key()) continue;
            TRY(fields[i].read(msg, entry.value()));
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i]) return fail(json::missing_field(fields[i].key));
    return ControlMsg(std::move(msg));
}

std::string elements_in_sequence(std::size_t count)
{
    // 1 gives "1 element in sequence"; 4 gives "4 elements in sequence".
    return count == 1 ? "1 element in sequence" : std::to_string(count) + " elements in sequence";
}

// `array[0]` is the tag; the field values follow in order. Values are read before their count is judged,
// so a short array reports a bad early value first, and a long one reports its length only after every
// field has been read.
template <class Msg>
Result<ControlMsg> from_array(const Value& array)
{
    constexpr auto& fields = Layout<Msg>::fields;
    // read_control_msg rejects an empty array first, so size() - 1 cannot wrap around.
    const std::size_t given = array.size() - 1;
    Msg msg;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // ["key",0,29] has given 2. Fields 0 and 1 are read, then i = 2 fails with
        // invalid_length(2, "struct variant ControlMsg::Key with 4 elements").
        if (i >= given) return fail(json::invalid_length(i, Layout<Msg>::description));
        TRY(fields[i].read(msg, array[i + 1]));
    }
    // ["key",0,29,0,0,7] gives invalid_length(5, "4 elements in sequence"). ["resetVideo",1] gives
    // invalid_length(1, "0 elements in sequence").
    if (given > fields.size()) return fail(json::invalid_length(given, elements_in_sequence(fields.size())));
    return ControlMsg(std::move(msg));
}

struct Variant {
    std::string_view tag;
    Result<ControlMsg> (*from_object)(const Value& object);
    Result<ControlMsg> (*from_array)(const Value& array);
};

template <class Msg>
constexpr Variant variant(std::string_view tag)
{
    return {tag, from_object<Msg>, from_array<Msg>};
}

// In the order of ControlMsg's alternatives.
constexpr std::array variants{
    variant<Key>("key"),
    variant<Text>("text"),
    variant<Touch>("touch"),
    variant<Scroll>("scroll"),
    variant<BackOrScreenOn>("backOrScreenOn"),
    variant<ExpandNotifications>("expandNotifications"),
    variant<ExpandSettings>("expandSettings"),
    variant<CollapsePanels>("collapsePanels"),
    variant<SetClipboard>("setClipboard"),
    variant<SetDisplayPower>("setDisplayPower"),
    variant<RotateDevice>("rotateDevice"),
    variant<ResetVideo>("resetVideo"),
};

// The tags in ControlMsg's order, listed by the unknown-variant complaint.
constexpr std::array<std::string_view, variants.size()> tags = [] {
    std::array<std::string_view, variants.size()> names{};
    for (std::size_t i = 0; i < variants.size(); ++i) names[i] = variants[i].tag;
    return names;
}();

// This checks only the count; keeping the order matched to ControlMsg is left to the table above.
static_assert(variants.size() == std::variant_size_v<ControlMsg>);

Result<const Variant*> find_variant(const Value& tag)
{
    // A tag that is a number or an object is refused before any name is compared.
    if (!tag.is_string()) return fail(json::invalid_type(tag, "variant identifier"));
    const auto& name = tag.get_ref<const std::string&>();
    for (const auto& candidate : variants)
        if (candidate.tag == name) return &candidate;
    return fail(json::unknown_variant(name, tags));
}

}  // namespace

Result<ControlMsg> read_control_msg(const Value& value)
{
    if (value.is_object()) {
        auto tag = value.find("type");
        if (tag == value.end()) return fail(json::missing_field("type"));
        const Variant* found = TRY(find_variant(*tag));
        // The whole object goes on, "type" included; from_object ignores that key.
        return found->from_object(value);
    }
    if (value.is_array()) {
        // An empty array has no tag, so it is reported the same way as an object without "type".
        if (value.empty()) return fail(json::missing_field("type"));
        const Variant* found = TRY(find_variant(value[0]));
        return found->from_array(value);
    }
    // Every other JSON value is refused here: a number, string, bool or null.
    return fail(json::invalid_type(value, "internally tagged enum ControlMsg"));
}

}  // namespace session
