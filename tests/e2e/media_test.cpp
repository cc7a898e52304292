// The media folders and screenshots through the real program: folders from the XDG user-dirs file of the
// desktop's home, and a PNG from the page saved as a screenshot file.

#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

class MediaTest : public e2e::ProgramSuite<MediaTest> {
protected:
    static e2e::ProgramOptions options() { return {.phone = false}; }

    // The program reads user-dirs.dirs again on every call, so each test writes its own.
    static void write_user_dirs(const std::string& text)
    {
        std::filesystem::create_directories(desktop->home() / ".config");
        std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << text;
    }
    static void remove_user_dirs() { std::filesystem::remove(desktop->home() / ".config" / "user-dirs.dirs"); }

    static e2e::ScriptResult save_canvas_png()
    {
        return app->eval(R"(
            const canvas = document.createElement('canvas');
            canvas.width = 24; canvas.height = 16;
            const context = canvas.getContext('2d');
            context.fillStyle = '#1f8a70';
            context.fillRect(0, 0, 24, 16);
            const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
            const png = new Uint8Array(await blob.arrayBuffer());
            window.lastPng = Array.from(png);
            return await window.__VELACAST_INTERNALS__.invoke('save_screenshot', png);)");
    }
};

TEST_F(MediaTest, FoldersComeFromUserDirsWithDownloadsStandingIn)
{
    write_user_dirs("# written by a test\nXDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    const auto home = desktop->home();
    auto recordings = app->invoke("recording_dir");
    ASSERT_TRUE(recordings.ok) << recordings.value.dump();
    EXPECT_EQ(recordings.value, (home / "Films" / "Velacast").string());
    EXPECT_TRUE(std::filesystem::is_directory(home / "Films" / "Velacast"));

    auto screenshots = app->invoke("screenshot_dir");
    ASSERT_TRUE(screenshots.ok) << screenshots.value.dump();
    EXPECT_EQ(screenshots.value, (home / "Dl" / "Velacast").string());

    auto saved = save_canvas_png();
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    const std::string path = saved.value.get<std::string>();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), home / "Dl" / "Velacast");
    EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), std::regex(R"(Screenshot-\d{13}\.png)")))
        << path;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto sent = app->eval("return window.lastPng;");
    ASSERT_TRUE(sent.ok);
    EXPECT_EQ(bytes, sent.value.get<std::vector<std::uint8_t>>());
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
}

TEST_F(MediaTest, ScreenshotGoesToPicturesWhenKnown)
{
    write_user_dirs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    auto saved = save_canvas_png();
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(std::filesystem::path(saved.value.get<std::string>()).parent_path(), desktop->home() / "Bilder" / "Velacast");
}

TEST_F(MediaTest, WithoutUserDirsEveryFolderIsUnknown)
{
    remove_user_dirs();
    for (const char* command : {"recording_dir", "screenshot_dir"}) {
        SCOPED_TRACE(command);
        auto result = app->invoke(command);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, "unknown path");
    }
    auto saved = save_canvas_png();
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.value, "unknown path");
}

TEST_F(MediaTest, ScreenshotRefusesAJsonBody)
{
    write_user_dirs("XDG_PICTURES_DIR=\"$HOME/Untouched\"\n");
    auto result = app->invoke("save_screenshot", R"({png: [1, 2, 3]})");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "expected raw PNG bytes");
    EXPECT_FALSE(std::filesystem::exists(desktop->home() / "Untouched"));
}

TEST_F(MediaTest, ScreenshotsOfOneMomentEachGetTheirOwnFileAndOnlyPngIsTaken)
{
    write_user_dirs("XDG_PICTURES_DIR=\"$HOME/Pairs\"\n");
    auto result = app->eval(R"(
        const canvas = document.createElement('canvas');
        canvas.width = 8; canvas.height = 8;
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        const png = new Uint8Array(await blob.arrayBuffer());
        const invoke = window.__VELACAST_INTERNALS__.invoke;
        const saved = [];
        for (let pair = 0; pair < 20; ++pair)
            saved.push(...await Promise.all([invoke('save_screenshot', png), invoke('save_screenshot', png)]));
        let refused;
        try { await invoke('save_screenshot', new Uint8Array([1, 2, 3])); } catch (e) { refused = String(e); }
        return { saved, refused };)");
    ASSERT_TRUE(result.ok) << result.value.dump();
    const auto& saved = result.value["saved"];
    ASSERT_EQ(saved.size(), 40u);
    std::set<std::string> distinct;
    for (const auto& path : saved) distinct.insert(path.get<std::string>());
    EXPECT_EQ(distinct.size(), 40u) << "every success names its own file";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(desktop->home() / "Pairs" / "Velacast")) {
        EXPECT_TRUE(distinct.count(entry.path().string())) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 40u);
    EXPECT_EQ(result.value["refused"], "expected raw PNG bytes");
}

}  // namespace
