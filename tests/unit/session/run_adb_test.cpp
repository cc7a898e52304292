/*
 * Tests the adb runner against the fake adb, where each test installs rules whose response holds
 * stdout, stderr, an exit code or a signal. On success run_adb returns stdout untouched with
 * invalid UTF-8 replaced; on failure the error reads "adb <args> failed: " plus trimmed stderr, or
 * trimmed stdout when stderr is blank, cut past 16,384 bytes. The tests also check that a serial
 * is passed first as -s, that each argument reaches adb unsplit and unrun by a shell, that large
 * outputs on both pipes are drained, and that remove_forward ignores a failing adb.
 */
#include "session/adb.hpp"

#include "fake_adb.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

// The program is the fake's path because ADB was pointed at it before any test ran; no arguments
// are added and stdin is closed.
TEST(AdbCommand, NamesTheLocatedAdbWithoutArgumentsAndReadsNothing)
{
    test::FakeAdb fake(json::object());
    auto command = session::adb_command();
    ASSERT_TRUE(command) << command.error().text;
    EXPECT_EQ(command->program, test::fake_adb_path().string());
    EXPECT_TRUE(command->args.empty());
    EXPECT_EQ(command->stdin_mode, Stdio::Null);
}

TEST(AdbNotFoundText, IsTheWholeSentence)
{
    // Pins the whole message by length and ending, so a shortened sentence fails here.
    EXPECT_EQ(session::adb_not_found_text.size(), 201u);
    EXPECT_TRUE(session::adb_not_found_text.ends_with("or set the ADB environment variable to its path."));
}

TEST(RunAdb, AnswersOrComplainsAsAdbEnded)
{
    const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80";
    struct Case {
        const char* name;
        json response;
        std::vector<std::string> args;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"success keeps the output untrimmed", {{"stdout", "a\n\nb\n"}}, {"devices", "-l"}, true, "a\n\nb\n"},
        {"success ignores stderr", {{"stdout", "out"}, {"stderr", "warning"}}, {"version"}, true, "out"},
        {"invalid UTF-8 becomes replacement characters", {{"stdout_hex", "61ff62e282"}}, {"version"}, true,
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"failure shows trimmed stderr", {{"exit", 1}, {"stderr", "\n  error: closed \n"}, {"stdout", "ignored"}},
         {"tcpip", "5555"}, false, "adb tcpip 5555 failed: error: closed"},
        {"failure trims Unicode white space", {{"exit", 1}, {"stderr", nbsp + "no device" + ideographic_space}},
         {"version"}, false, "adb version failed: no device"},
        {"failure without stderr shows trimmed stdout", {{"exit", 255}, {"stderr", " \n"}, {"stdout", " told\n"}},
         {"connect", "x"}, false, "adb connect x failed: told"},
        {"failure without any output ends after the colon", {{"exit", 1}}, {"devices", "-l"}, false,
         "adb devices -l failed: "},
        {"a signal is a failure", {{"signal", 9}, {"stderr", "dying\n"}}, {"shell", "ip", "route"}, false,
         "adb shell ip route failed: dying"},
        {"a signal without output", {{"signal", 15}}, {"version"}, false, "adb version failed: "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The same response answers each row's arguments, since the rule's match list here catches
        // them all.
        json rule = row.response;
        rule["match"] = {"..."};
        test::FakeAdb fake(json{{"rules", {rule}}});
        auto result = session::run_adb(std::nullopt, row.args);
        EXPECT_EQ(result.has_value(), row.ok);
        EXPECT_EQ(result ? *result : result.error().text, row.text);
        // With no serial there is no -s, so the fake sees exactly the row's arguments, once.
        EXPECT_EQ(fake.calls(), Calls{row.args});
    }
}

// 16,384 bytes stay whole; 16,385 become 16,384 plus "…"; 16,383 bytes plus a 3-byte character
// total 16,386, and the cut backs off to 16,383 rather than split that character.
TEST(RunAdb, CutsAComplaintLongerThan16KiB)
{
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string stderr_text;
        std::string detail;
    };
    const Case cases[] = {
        {"16,384 bytes stay whole", std::string(16384, 'e'), std::string(16384, 'e')},
        {"one byte more is cut", std::string(16385, 'e'), std::string(16384, 'e') + "\xE2\x80\xA6"},
        {"the cut never splits a character", std::string(16383, 'e') + euro, std::string(16383, 'e') + "\xE2\x80\xA6"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::FakeAdb fake(json{{"rules", {{{"match", {"..."}}, {"exit", 1}, {"stderr", row.stderr_text}}}}});
        auto result = session::run_adb(std::nullopt, {"version"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "adb version failed: " + row.detail);
    }
}

TEST(RunAdb, PutsTheSerialFirstButLeavesItOutOfTheComplaint)
{
    test::FakeAdb fake(json{{"rules", {{{"match", {"..."}}, {"exit", 1}, {"stderr", "no"}}}}});
    // The fake sees -s R58M123 first, while the error text shows only the command's own arguments.
    auto result = session::run_adb("R58M123", {"tcpip", "5555"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "adb tcpip 5555 failed: no");
    EXPECT_EQ(fake.calls(), (Calls{{"-s", "R58M123", "tcpip", "5555"}}));
}

TEST(RunAdb, PassesShellMetacharactersAsOneArgumentEach)
{
    test::FakeAdb fake(json{{"rules", {{{"match", {"..."}}, {"stdout", "ok"}}}}});
    std::string marker = (fake.dir() / "touched").string();
    // Each metacharacter would run touch on the marker if a shell read the command line.
    std::string serial = "a b;touch " + marker + " $(touch " + marker + ")|`id`'\"&*\n";
    std::string address = "10.0.0.1:5555; touch " + marker;
    ASSERT_TRUE(session::run_adb(serial, {"connect", address}));
    EXPECT_EQ(fake.calls(), (Calls{{"-s", serial, "connect", address}}));
    // The marker is missing, so no shell interpreted either argument.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunAdb, ReadsBigOutputsOnBothStreamsWithoutDeadlock)
{
    // The fake writes all of stderr before any stdout: a reader that drains stdout first would hang.
    constexpr int size = 4 << 20;
    struct Case {
        const char* name;
        int exit;
    };
    // Each case sends 4 << 20 = 4,194,304 bytes on stdout and on stderr, so on a failure only the
    // stderr cut is returned.
    for (const Case row : {Case{"success", 0}, Case{"failure", 3}}) {
        SCOPED_TRACE(row.name);
        test::FakeAdb fake(json{{"rules", {{{"match", {"..."}}, {"stdout_size", size}, {"stderr_size", size},
                                        {"exit", row.exit}}}}});
        auto result = session::run_adb(std::nullopt, {"logcat"});
        if (row.exit == 0) {
            ASSERT_TRUE(result);
            // All of stdout arrives, byte for byte in count.
            EXPECT_EQ(result->size(), size_t(size));
        } else {
            ASSERT_FALSE(result);
            std::string prefix = "adb logcat failed: ";
            // The fake fills stderr with 'e', so the detail starts right after the prefix.
            EXPECT_TRUE(result.error().text.starts_with(prefix + "eeee"));
            // Read whole, shown cut after 16,384 bytes with "…".
            EXPECT_EQ(result.error().text.size(), prefix.size() + 16384 + 3);
            EXPECT_TRUE(result.error().text.ends_with("\xE2\x80\xA6"));
        }
    }
}

// remove_forward returns nothing; the check is that it sent exactly these arguments with the
// serial first.
TEST(RemoveForward, AsksAdbToRemoveThePortAndIgnoresFailure)
{
    test::FakeAdb fake(json::object());  // no forward recorded: the fake adb fails
    session::remove_forward("R58M123", 27183);
    EXPECT_EQ(fake.calls(), (Calls{{"-s", "R58M123", "forward", "--remove", "tcp:27183"}}));
}

}  // namespace
