/*
 * Parses semantic versions and the release manifest, and decides from them whether an update is
 * announced. read_manifest parses the JSON, reads and parses "version", and compares it with
 * `current`. Only when the announced version is newer does it read the notes, the date and this
 * platform's package. SemanticVersion::parse removes build metadata first, then the pre-release,
 * and then needs exactly three numbers. operator<=> compares the three numbers, then whether a
 * pre-release is present, then the pre-release identifiers one by one through compare_identifiers.
 */
#include "update/manifest.hpp"

#include "base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace update {

namespace {

bool is_numeric(std::string_view text)
{
    // An empty text is not numeric, so an empty part is refused both here and in number.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Always answers at least one part: an empty text gives one empty part, and "1..2" gives "1", ""
// and "2", which the callers then refuse as an empty number or identifier.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A numeric part without leading zeros.
std::optional<unsigned long long> number(std::string_view text)
{
    // "0" passes and "01" does not. A run of digits above the largest unsigned long long makes
    // from_chars report an error, so it is refused too.
    if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Numeric identifiers sort before alphanumeric ones and compare by value: "9" < "10" because it is
// shorter. Alphanumeric ones compare by byte, so "B" < "a".
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b)
{
    bool a_numeric = is_numeric(a), b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // The length shortcut relies on parse having refused numeric pre-release parts with
        // leading zeros.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so longer is larger
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// A missing optional field reads as an empty string, so callers cannot tell it apart from "".
Result<std::string> text_field(const json::Value& object, const char* key, bool required)
{
    auto found = object.find(key);
    if (found == object.end()) {
        if (required) return fail("the release manifest could not be read: " + json::missing_field(key));
        return std::string();
    }
    auto text = json::read_string(*found);
    if (!text) return fail(std::string("the release manifest could not be read: ") + key + ": " + text.error().text);
    return text;
}

// A text from the manifest as an error quotes it: at most 64 characters, cut at a character's start.
std::string cut(const std::string& text)
{
    constexpr std::size_t limit = 64;
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "…";
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text)
{
    // '+' is split off first because build metadata may hold '-'. "1.0.0+build-5" must not yield a
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        // Build metadata takes no part in precedence, but must be dot-separated identifiers.
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemanticVersion version;
    // The core holds no '-', so the first dash begins the pre-release. "1.0.0-rc-1" gives the
    // single identifier "rc-1".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // "1.0.0-01" is refused. "1.0.0-0a" is kept, because "0a" is alphanumeric.
            if (!is_identifier(part) || (is_numeric(part) && !number(part))) return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const
{
    if (auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); order != 0)
        return order;
    // Reached with equal cores. 1.0.0-rc.1 against 1.0.0 gives false <=> true, which is less. Two
    // empty lists give equal.
    if (pre_release.empty() || other.pre_release.empty())
        return pre_release.empty() <=> other.pre_release.empty();  // a release sorts after its pre-releases
    for (std::size_t i = 0; i < std::min(pre_release.size(), other.pre_release.size()); ++i)
        if (auto order = compare_identifiers(pre_release[i], other.pre_release[i]); order != 0) return order;
    // When every shared identifier is equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

// Chosen at compile time. It must match the keys in the manifest's "platforms" object.
std::string platform_key()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<AnnouncedUpdate>> read_manifest(std::string_view text, const SemanticVersion& current,
                                                     std::string_view platform)
{
    auto manifest = json::parse(text);
    if (!manifest) return fail("the release manifest could not be read: " + manifest.error().text);
    if (!manifest->is_object()) return fail("the release manifest could not be read: " + json::invalid_type(*manifest, "a map"));
    AnnouncedUpdate update;
    update.version = TRY(text_field(*manifest, "version", true));
    auto announced = SemanticVersion::parse(update.version);
    if (!announced) return fail("the release manifest announces an invalid version `" + cut(update.version) + "`");
    // An equal or older version answers no update before the platforms are read. A manifest
    // lacking this platform is then not an error.
    if (*announced <= current) return std::optional<AnnouncedUpdate>();
    update.notes = TRY(text_field(*manifest, "notes", false));
    update.date = TRY(text_field(*manifest, "pub_date", false));
    auto platforms = manifest->find("platforms");
    // A missing "platforms" object, one of another type, or one without this key all give the same
    // error.
    if (platforms == manifest->end() || !platforms->is_object() || !platforms->contains(platform))
        return fail("the release manifest has no package for " + std::string(platform));
    const auto& package = (*platforms)[std::string(platform)];
    if (!package.is_object()) return fail("the release manifest could not be read: " + json::invalid_type(package, "a map"));
    update.url = TRY(text_field(package, "url", true));
    update.signature = TRY(text_field(package, "signature", true));
    return std::optional<AnnouncedUpdate>(std::move(update));
}

}  // namespace update
