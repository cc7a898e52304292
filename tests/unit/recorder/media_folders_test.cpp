/*
 * Checks where recordings and screenshots are stored and how screenshots are written. Each
 * user-folder kind is looked up, screenshots fall back to the download folder, and a fixed
 * subfolder is created below the chosen folder. Screenshot names come from the Unix time in
 * milliseconds, and a numbered suffix skips any name already taken, even by a link. A write that
 * stops part way leaves no file behind. Fixture tests run inside the temporary folder from
 * TempFolderTest. Free functions are also tested: PNG detection and the conversion of a path to
 * UTF-8 text.
 */
#include "recorder/media_folders.hpp"

#include "file_size_limit.hpp"
#include "support/small_disk.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {
namespace {

using namespace std::chrono;

class MediaFolders : public recorder_test::TempFolderTest {
protected:
    // Builds a lookup that answers only for the kinds in known, each mapped to a path under the
    // temporary folder, and gives nullopt for every other kind. The map is captured by value, so
    // the lambda stays usable after the argument is gone.
    UserFolderLookup lookup(std::map<UserFolder, std::string> known)
    {
        return [this, known](UserFolder kind) -> std::optional<std::filesystem::path> {
            auto found = known.find(kind);
            if (found == known.end()) return std::nullopt;
            return folder / found->second;
        };
    }
};

TEST_F(MediaFolders, FallBackToDownloadsAndCreateVelacast)
{
    // No Pictures entry is given, so screenshots must use the Downloads entry, while recordings
    // use Videos.
    auto folders = lookup({{UserFolder::Videos, "Videos"}, {UserFolder::Download, "Downloads"}});
    auto recordings = recordings_folder(folders);
    auto screenshots = screenshots_folder(folders);
    ASSERT_TRUE(recordings);
    ASSERT_TRUE(screenshots);
    EXPECT_EQ(*recordings, folder / "Videos" / "Velacast");
    EXPECT_EQ(*screenshots, folder / "Downloads" / "Velacast");
    EXPECT_TRUE(std::filesystem::is_directory(*recordings));
    EXPECT_TRUE(std::filesystem::is_directory(*screenshots));
    // Calling again once the subfolder exists must still succeed rather than fail on the existing
    // directory.
    EXPECT_TRUE(recordings_folder(folders)) << "an existing folder is used again";
}

TEST_F(MediaFolders, ReportUnknownAndUncreatableFolders)
{
    // Only Pictures is known, so recordings have no folder at all. The known Pictures folder must
    // not be created as a side effect either.
    auto none = recordings_folder(lookup({{UserFolder::Pictures, "Pictures"}}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "unknown path");
    EXPECT_FALSE(std::filesystem::exists(folder / "Pictures"));

    // An empty name maps Pictures to the temporary folder itself. There a plain file already holds
    // the subfolder's name, so creating the directory fails with ENOTDIR (20).
    std::ofstream(folder / "Velacast") << "a plain file";
    auto blocked = screenshots_folder(lookup({{UserFolder::Pictures, ""}}));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text, "Not a directory (os error 20)");
}

TEST(ScreenshotName, IsTheUnixTimeInMilliseconds)
{
    // 123,456,789 ns is 123.456789 ms. The expected 123 shows that the value is truncated, not
    // rounded.
    const system_clock::time_point at(seconds(1'700'000'000) + nanoseconds(123'456'789));
    EXPECT_EQ(unix_milliseconds(at), 1'700'000'000'123u);
    EXPECT_EQ(screenshot_file_name(unix_milliseconds(at)), "Screenshot-1700000000123.png");
    // A time before the epoch yields 0 rather than a wrapped unsigned value.
    EXPECT_EQ(unix_milliseconds(system_clock::time_point(seconds(-5))), 0u);
}

TEST_F(MediaFolders, ScreenshotsNeverGoOverWhatIsThere)
{
    const system_clock::time_point at(seconds(1'700'000'000));
    // A dangling link takes the -2 name. The second write must skip to -3 instead of following the
    // link, and the third goes on to -4.
    std::filesystem::create_symlink(folder / "elsewhere.png", folder / "Screenshot-1700000000000-2.png");
    const std::vector<std::uint8_t> images[] = {{1, 2, 3, 4, 5}, {9}, {7, 7}};
    const char* names[] = {"Screenshot-1700000000000.png", "Screenshot-1700000000000-3.png",
                           "Screenshot-1700000000000-4.png"};
    for (int i = 0; i < 3; ++i) {
        auto path = write_screenshot(folder, images[i], at);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, folder / names[i]);
    }
    for (int i = 0; i < 3; ++i) {
        std::ifstream in(folder / names[i], std::ios::binary);
        EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), images[i]) << names[i];
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.png")) << "nothing is written through a link";

    // The target folder is not created when it is missing, so the write fails with ENOENT (2).
    auto missing = write_screenshot(folder / "missing", images[0], at);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST_F(MediaFolders, AScreenshotThatCannotBeWrittenWholeLeavesNoFile)
{
    // 64 KiB of image past a file-size limit of 20 KiB, or on a disk with 20 KiB left: the write stops
    // part of the way, as it does on a full Pictures folder.
    const std::vector<std::uint8_t> image(64 * 1024, 0x5a);
    const system_clock::time_point at(seconds(1'700'000'000));
    // Lists the names in a folder, so each case can show that no partial screenshot is left.
    auto files_in = [](const std::filesystem::path& where) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(where)) names.push_back(entry.path().filename());
        return names;
    };
    {
        SCOPED_TRACE("a file-size limit");
        // The limit lasts only for this block. The destructor restores the saved limit before the
        // disk case below runs.
        recorder_test::FileSizeLimit limit(20 * 1024);
        auto saved = write_screenshot(folder, image, at);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text, "File too large (os error 27)");
        EXPECT_EQ(files_in(folder), std::vector<std::string>{});
    }
    // Mounts a 256 KiB tmpfs inside the temporary folder. Where mounting is not allowed, the rest
    // of the test is skipped.
    test_support::SmallDisk disk(folder / "disk", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    disk.fill(20 * 1024);
    auto saved = write_screenshot(folder / "disk", image, at);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "No space left on device (os error 28)");
    // The filler file is the only entry expected afterwards, so the part of the screenshot that
    // was written must have been removed.
    EXPECT_EQ(files_in(folder / "disk"), std::vector<std::string>{".filler"});
}

TEST(LooksLikePng, WantsTheSignatureAndTheImageHeader)
{
    // Eight signature bytes, then a first chunk with length 13 and the type IHDR. Index 12 is the
    // first byte of that chunk type, which the last row changes.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0};
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool png;
    } rows[] = {
        {"a PNG image's start", png, true},
        {"nothing", {}, false},
        {"the signature alone", {png.begin(), png.begin() + 8}, false},
        {"JSON text", {'{', '"', 'a', '"', ':', '1', '}'}, false},
        {"a signature with another first chunk", [&] { auto b = png; b[12] = 'X'; return b; }(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(looks_like_png(row.bytes), row.png);
    }
}

TEST(PathText, ReplacesInvalidUtf8)
{
    // 0xFF is not valid UTF-8 and becomes the replacement character EF BF BD. The valid two-byte
    // sequence C3 A9 is left as it is.
    EXPECT_EQ(path_text("/home/a\xFF" "b/V\xC3\xA9"), "/home/a\xEF\xBF\xBD" "b/V\xC3\xA9");
}

}  // namespace
}  // namespace recorder
