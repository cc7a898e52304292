// The media folders and screenshots through the real program: folders from the XDG user-dirs file of the
// desktop's home, a PNG from the page saved as a screenshot file, and a screenshot taken with the
// mirror view's toolbar on a full Pictures folder.

#include "page_helpers.hpp"
#include "pointer.hpp"
#include "program_suite.hpp"
#include "support/small_disk.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

using namespace std::chrono_literals;

namespace {

class MediaTest : public e2e::ProgramSuite<MediaTest> {
protected:
    // Fixture for one program started with only the phone option set, to false, and shared by
    // every test below; the static helpers reach it through the suite's desktop and app.
    static e2e::ProgramOptions options() { return {.phone = false}; }

    // The program reads user-dirs.dirs again on every call, so each test writes its own.
    static void write_user_dirs(const std::string& text)
    {
        // The ofstream below does not create missing parents and only sets failbit on failure, so
        // without this the file would quietly not be written.
        std::filesystem::create_directories(desktop->home() / ".config");
        std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << text;
    }
    // std::filesystem::remove returns false when the file is already gone, so calling this twice
    // is harmless.
    static void remove_user_dirs() { std::filesystem::remove(desktop->home() / ".config" / "user-dirs.dirs"); }

    // Draws a 24×16 filled canvas, encodes it as PNG and keeps the same bytes in window.lastPng so
    // a test can compare them with the saved file. It then sends the Uint8Array itself, not JSON,
    // to save_screenshot and returns that call's result, which is a path or an error text.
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
    // The file has a comment line and no XDG_PICTURES_DIR entry, so the screenshot folder must
    // fall back to the download entry; $HOME is expected to expand to the desktop's home.
    write_user_dirs("# written by a test\nXDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    const auto home = desktop->home();
    auto recordings = app->invoke("recording_dir");
    ASSERT_TRUE(recordings.ok) << recordings.value.dump();
    EXPECT_EQ(recordings.value, (home / "Films" / "Velacast").string());
    // Asking for recording_dir also makes the folder, not just names it.
    EXPECT_TRUE(std::filesystem::is_directory(home / "Films" / "Velacast"));

    auto screenshots = app->invoke("screenshot_dir");
    ASSERT_TRUE(screenshots.ok) << screenshots.value.dump();
    EXPECT_EQ(screenshots.value, (home / "Dl" / "Velacast").string());

    auto saved = save_canvas_png();
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    const std::string path = saved.value.get<std::string>();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), home / "Dl" / "Velacast");
    // The name must be "Screenshot-", exactly 13 digits, then ".png"; for example,
    // Screenshot-1234567890123.png matches and Screenshot-12.png does not.
    EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), std::regex(R"(Screenshot-\d{13}\.png)")))
        << path;
    std::ifstream in(path, std::ios::binary);
    // Reads the whole saved file; comparing it with window.lastPng shows the program wrote the
    // bytes it was sent, unchanged.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto sent = app->eval("return window.lastPng;");
    ASSERT_TRUE(sent.ok);
    EXPECT_EQ(bytes, sent.value.get<std::vector<std::uint8_t>>());
    // The size check keeps the slice below in range; bytes 1 to 3 of the PNG signature spell
    // "PNG".
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
}

TEST_F(MediaTest, ScreenshotGoesToPicturesWhenKnown)
{
    // With both entries present, Pictures wins over Download.
    write_user_dirs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    auto saved = save_canvas_png();
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(std::filesystem::path(saved.value.get<std::string>()).parent_path(), desktop->home() / "Bilder" / "Velacast");
}

TEST_F(MediaTest, WithoutUserDirsEveryFolderIsUnknown)
{
    // With no user-dirs file, both folder commands and the save fail with the same text.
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
    // The body is a string of JSON-like text, not raw bytes. The check below that Untouched was
    // never made shows the body is refused before any folder is resolved or created.
    auto result = app->invoke("save_screenshot", R"({png: [1, 2, 3]})");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "expected raw PNG bytes");
    EXPECT_FALSE(std::filesystem::exists(desktop->home() / "Untouched"));
}

TEST_F(MediaTest, ScreenshotsOfOneMomentEachGetTheirOwnFileAndOnlyPngIsTaken)
{
    write_user_dirs("XDG_PICTURES_DIR=\"$HOME/Pairs\"\n");
    // Twenty rounds each fire two saves at once with Promise.all, so pairs arrive in the same
    // moment; a final 3-byte array that is not a PNG must be refused.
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
    // Forty distinct paths mean no two saves of one moment overwrote each other.
    EXPECT_EQ(distinct.size(), 40u) << "every success names its own file";
    std::size_t files = 0;
    // The folder holds only files that a success named, and exactly 40 of them, so the refused
    // body left nothing behind.
    for (const auto& entry : std::filesystem::directory_iterator(desktop->home() / "Pairs" / "Velacast")) {
        EXPECT_TRUE(distinct.count(entry.path().string())) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 40u);
    EXPECT_EQ(result.value["refused"], "expected raw PNG bytes");
}

// A phone mirrored in the real window, its screenshots saved in a Pictures folder that is a small disk
// of its own. The disk is mounted in a mount namespace of this test's own, which the program shares, so
// nothing of it shows outside.
class FullPicturesFolder : public e2e::ProgramSuite<FullPicturesFolder> {
protected:
    // One USB phone line serving SHOT001 and accessibility on. The home gets a Pictures entry
    // before the program starts, so screenshots go to the folder the test later mounts over.
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario({e2e::usb_phone_line("SHOT001")}),
                .accessibility = true,
                .prepare_home = [](const std::filesystem::path& home) {
                    std::filesystem::create_directories(home / ".config");
                    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
                }};
    }

    // unshare gives this process its own mount namespace, and remounting / recursively private
    // keeps the test's tmpfs from propagating out. A failure only records errno's text, and setup
    // continues so the suite still starts; the test then skips.
    static void SetUpTestSuite()
    {
        // The program is started after this, in the namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            namespace_error = std::strerror(errno);
        ProgramSuite::SetUpTestSuite();
        // Thirty frames per second on a loop, so frames keep arriving for both screenshots.
        phone->set_server_scenario("SHOT001", {{"fps", 30}, {"loop", true}});
    }

    static void TearDownTestSuite()
    {
        // app can be null when the suite failed to start; the session is stopped before the
        // program is torn down.
        if (app) app->invoke("stop_session", R"({"serial":"SHOT001"})");
        ProgramSuite::TearDownTestSuite();
    }

    // Clicks the toolbar's Screenshot button with the pointer and answers the toast that follows.
    static std::string screenshot_by_pointer()
    {
        // Hiding any earlier toast first keeps the wait below from matching a stale message.
        e2e::page_value(*app, e2e::page_basics, "$('#toast').hidden = true; return true;", 10s);
        if (!e2e::click_with_pointer(*app, *desktop, "Fake Phone", "#toolbar [data-act=screenshot]")) return "no button";
        auto toast = e2e::page_value(*app, e2e::page_basics, R"(
            await until(() => !$('#toast').hidden && /^Screenshot/.test($('#toast').textContent), 20000);
            return $('#toast').textContent;)", 30s);
        // An empty string means no toast was read in time; "no button" means the click found
        // nothing.
        return toast.is_string() ? toast.get<std::string>() : std::string();
    }

    // Empty when the namespace was made; the test skips on any recorded text.
    static inline std::string namespace_error;
};

TEST_F(FullPicturesFolder, AScreenshotThatDoesNotFitLeavesNoFileAndSaysWhy)
{
    if (!namespace_error.empty()) GTEST_SKIP() << "cannot make a mount namespace of its own here: " << namespace_error;
    const auto pictures = desktop->home() / "Pictures";
    test_support::SmallDisk disk(pictures, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    std::filesystem::create_directories(pictures / "Velacast");
    // The Velacast folder already exists, so the failure comes from writing the picture, not from
    // making the folder.
    disk.fill(4096);  // the phone's picture as a PNG takes more than that

    // Mirroring counts as started only when the loading cover is hidden and the fps label reads a
    // number followed by " fps", meaning frames are arriving.
    auto mirrored = e2e::page_value(*app, e2e::page_basics, R"(
        await until(() => $('#devices [data-act=mirror]'), 20000);
        click('#devices [data-act=mirror]');
        await until(() => $('#loading').hidden && /^[0-9]+ fps$/.test($('#status-fps').textContent), 20000);
        return true;)", 40s);
    ASSERT_EQ(mirrored, true);
    const std::string failed = "Screenshot failed: No space left on device (os error 28)";
    EXPECT_EQ(screenshot_by_pointer(), failed);
    std::vector<std::string> left;
    // Not even a partial file may be left after the failed write.
    for (const auto& entry : std::filesystem::directory_iterator(pictures / "Velacast")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << "a screenshot that failed leaves no file";
    // Assistive technology reads the toast with the system's text; the webview passes it on a moment later.
    std::string read;
    // Polls every 200 ms for up to 5 s. A runtime_error while reading the tree is dropped, so that
    // attempt is retried on the next poll.
    e2e::wait_until([&] {
        try {
            for (const auto& bar : e2e::atspi::with_role(bus->tree(app->pid()), "status bar"))
                if (auto text = e2e::atspi::text_of(bar); text.find("Screenshot failed") != std::string::npos) read = text;
        } catch (const std::runtime_error&) {
        }
        return !read.empty();
    }, 5s, 200ms);
    EXPECT_NE(read.find(failed), std::string::npos) << "read: " << read;

    // With room made, the next click saves a whole picture of the phone's screen.
    disk.free();
    // After disk.free() the same click path must now succeed.
    EXPECT_TRUE(screenshot_by_pointer().starts_with("Screenshot saved")) << "the screenshot after room was made";
    left.clear();
    for (const auto& entry : std::filesystem::directory_iterator(pictures / "Velacast")) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    // ffprobe prints "width,height" for the saved stream. 320,240 is the mirrored phone's size, so
    // the whole frame was saved at full size.
    auto probed = desktop->run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", left[0]});
    // find_last_not_of("\n") + 1 trims trailing newlines; output of only newlines gives npos + 1,
    // which is 0, so an empty string.
    EXPECT_EQ(probed.substr(0, probed.find_last_not_of("\n") + 1), "320,240");
}

}  // namespace
