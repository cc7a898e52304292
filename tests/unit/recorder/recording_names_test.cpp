/*
 * Table tests for sanitize_recording_name and movie_file_name. The first turns characters that are
 * neither letters, digits nor kept punctuation into underscores, drops leading dots and spaces,
 * and falls back to "Recording" when nothing is left. The second adds a file number and an attempt
 * number to a base path.
 */
#include "recorder/recording_names.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace recorder {
namespace {

// The rows show that a code point counts as one character and a broken UTF-8 sequence as one
// underscore. Stripping leading dots does not trim the spaces again, so ". .." keeps " ..".
TEST(SanitizeRecordingName, KeepsLettersAndDigitsOfEveryScript)
{
    struct Row {
        const char* name;
        std::string input;
        std::string stem;
    } rows[] = {
        {"the page's default name stays", "Velacast 2024-05-01 at 12.30.05", "Velacast 2024-05-01 at 12.30.05"},
        {"empty", "", "Recording"},
        {"only spaces and dots", "  ... ", "Recording"},
        {"trimming is not repeated after the dots", ". ..", " .."},
        {"slashes and leading dots", "..a/b", "a_b"},
        {"accents stay, a colon goes", "\xC3\x89t\xC3\xA9 2024: vid\xC3\xA9o", "\xC3\x89t\xC3\xA9 2024_ vid\xC3\xA9o"},
        {"an emoji is one character", "a\xF0\x9F\x8E\xA5" "b", "a_b"},
        {"a dot then a space keeps the space", ". x", " x"},
        {"an extension is just text", "clip.mov", "clip.mov"},
        {"other scripts' letters and numbers", "\xE5\xBD\x95\xE5\x83\x8F \xD9\xA3 \xE2\x85\xA2 \xC2\xBD",
         "\xE5\xBD\x95\xE5\x83\x8F \xD9\xA3 \xE2\x85\xA2 \xC2\xBD"},  // CJK, Arabic-Indic 3 (Nd), Roman III (Nl), one half (No)
        {"tabs and line breaks become underscores", "a\tb\nc", "a_b_c"},
        {"kept punctuation", "(a)-b_c", "(a)-b_c"},
        {"a broken UTF-8 sequence is one underscore", "a\xC3" "b", "a_b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sanitize_recording_name(row.input), row.stem);
    }
}

// File 1 on attempt 1 gets the plain name, and later files add "(n)". Any attempt past the first
// adds "(n-attempt)", so file 1 on attempt 2 is "Trip (1-2).mov".
TEST(MovieFileName, NumbersTheFilesOfOneRecordingAndTheirAttempts)
{
    const std::filesystem::path base = "/videos/Trip";
    EXPECT_EQ(movie_file_name(base, 1, 1), "/videos/Trip.mov");
    EXPECT_EQ(movie_file_name(base, 2, 1), "/videos/Trip (2).mov");
    EXPECT_EQ(movie_file_name(base, 3, 1), "/videos/Trip (3).mov");
    EXPECT_EQ(movie_file_name(base, 1, 2), "/videos/Trip (1-2).mov");
    EXPECT_EQ(movie_file_name(base, 2, 3), "/videos/Trip (2-3).mov");
}

}  // namespace
}  // namespace recorder
