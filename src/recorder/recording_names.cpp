/*
 * Builds movie file names. sanitize_recording_name walks the name one UTF-8 code point at a time
 * with ICU, keeps each kept character's own bytes, and writes one "_" for anything else, including
 * each ill-formed sequence. movie_file_name places the numbered stem beside base_path with a .mov
 * extension.
 */
#include "recorder/recording_names.hpp"

#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace recorder {

namespace {

bool is_alphanumeric(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_kept_punctuation(UChar32 c)
{
    return c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')';
}

}  // namespace

std::string sanitize_recording_name(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t begin = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);  // an ill-formed sequence gives c < 0 and is replaced
        // Appending the source bytes rather than re-encoding them keeps every valid character
        // exactly as written.
        if (c >= 0 && (is_alphanumeric(c) || is_kept_punctuation(c))) kept.append(name.substr(begin, i - begin));
        else kept.push_back('_');
    }
    std::string_view cleaned = trim_white_space(kept);
    while (cleaned.starts_with('.')) cleaned.remove_prefix(1);
    return cleaned.empty() ? std::string("Recording") : std::string(cleaned);
}

std::filesystem::path movie_file_name(const std::filesystem::path& base_path, std::uint32_t n, std::uint32_t k)
{
    const std::string stem = base_path.filename().native();
    const auto folder = base_path.parent_path();
    // A name for k ≥ 2 carries both numbers, so n = 1 at k = 2 gives "{stem} (1-2).mov" and never
    // "{stem} (2).mov", which belongs to file 2.
    if (k >= 2) return folder / (stem + " (" + std::to_string(n) + "-" + std::to_string(k) + ").mov");
    return folder / (n == 1 ? stem + ".mov" : stem + " (" + std::to_string(n) + ").mov");
}

}  // namespace recorder
