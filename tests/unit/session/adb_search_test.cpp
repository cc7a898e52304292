/*
 * Checks how the adb search turns environment values into candidate paths and which candidate it
 * then picks. adb_candidates builds an ordered list from ADB, each PATH entry, the SDK variables,
 * folders under HOME (or USERPROFILE), and the WinGet folders under LOCALAPPDATA. Three fixed
 * paths follow at the end, and with_fixed_paths appends them to every expected list. find_adb
 * walks that list and returns the first entry that is a regular file. SearchTree builds a
 * temporary folder holding files, folders and links, so each of those choices can be checked
 * against a real filesystem.
 */
#include "session/adb.hpp"

#include "fake_adb.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using session::AdbSearchEnvironment;

// The expected lists in this file hold only the candidates that come from the environment; these
// three always follow them, whatever the environment holds.
const std::vector<std::string> fixed_paths = {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb"};

std::vector<std::string> with_fixed_paths(std::vector<std::string> candidates)
{
    // The fixed paths go after the given candidates, so an empty expectation still stands for
    // exactly these three paths.
    candidates.insert(candidates.end(), fixed_paths.begin(), fixed_paths.end());
    return candidates;
}

TEST(AdbCandidates, ListsEveryPlaceInOrder)
{
    // LOCALAPPDATA must be a real folder because package folders are listed from disk. Only the
    // platform-tools package becomes a candidate; Other.Tool_1 shows that unrelated packages are
    // passed over.
    test::TempDir local;
    fs::path packages = local / "Microsoft/WinGet/Packages";
    fs::create_directories(packages / "Google.PlatformTools_Microsoft.Winget.Source_8wekyb3d8bbwe");
    fs::create_directories(packages / "Other.Tool_1");
    // Every source is set so that the full order shows. The trailing slashes in "/p2/" and "/asr/"
    // must not double the separator. Because HOME is set, USERPROFILE adds nothing.
    AdbSearchEnvironment environment{
        .adb = "/a/adb",
        .path = "/p1:/p2/",
        .android_home = "/ah",
        .android_sdk_root = "/asr/",
        .home = "/h",
        .userprofile = "/u",
        .localappdata = local.path().string(),
    };
    std::string winget = local.path().string() + "/Microsoft/WinGet/";
    // The order is ADB, the PATH entries from left to right, ANDROID_HOME, ANDROID_SDK_ROOT, six
    // folders under HOME, WinGet Links, and then each matching package folder.
    EXPECT_EQ(session::adb_candidates(environment), with_fixed_paths({
        "/a/adb",
        "/p1/adb",
        "/p2/adb",
        "/ah/platform-tools/adb",
        "/asr/platform-tools/adb",
        "/h/Library/Android/sdk/platform-tools/adb",
        "/h/Android/Sdk/platform-tools/adb",
        "/h/AppData/Local/Android/Sdk/platform-tools/adb",
        "/h/scoop/shims/adb",
        "/h/platform-tools/adb",
        "/h/Downloads/platform-tools/adb",
        winget + "Links/adb",
        winget + "Packages/Google.PlatformTools_Microsoft.Winget.Source_8wekyb3d8bbwe/platform-tools/adb",
    }));
}

TEST(AdbCandidates, ReadsEachVariableAsItsRulesSay)
{
    // A 0xFF byte never occurs in UTF-8. The cases below show that PATH keeps such bytes, while
    // ADB and the SDK variables drop a value that holds them.
    const std::string not_utf8 = "/x\xff";
    struct Case {
        const char* name;
        AdbSearchEnvironment environment;
        std::vector<std::string> expected;  // before the fixed paths
    };
    // For example, "/usr/bin::/opt/x" splits into three entries, and the empty middle one yields a
    // bare "adb" in its own place. An empty ADB is still a candidate, and an empty HOME outranks
    // USERPROFILE, which turns the home folders into relative paths.
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"an empty PATH has one empty entry: adb in the working directory", {.path = ""}, {"adb"}},
        {"an empty middle entry comes between its neighbours", {.path = "/usr/bin::/opt/x"},
         {"/usr/bin/adb", "adb", "/opt/x/adb"}},
        {"a trailing separator adds no second one", {.path = "/usr/bin/"}, {"/usr/bin/adb"}},
        {"PATH is taken as bytes", {.path = not_utf8}, {not_utf8 + "/adb"}},
        {"ADB that is not UTF-8 is no candidate", {.adb = not_utf8, .path = "/p"}, {"/p/adb"}},
        {"ADB is taken whole, even empty", {.adb = ""}, {""}},
        {"SDK variables that are not UTF-8 count for nothing",
         {.android_home = not_utf8, .android_sdk_root = not_utf8}, {}},
        {"USERPROFILE stands in for an unset HOME", {.userprofile = "/u"},
         {"/u/Library/Android/sdk/platform-tools/adb", "/u/Android/Sdk/platform-tools/adb",
          "/u/AppData/Local/Android/Sdk/platform-tools/adb", "/u/scoop/shims/adb", "/u/platform-tools/adb",
          "/u/Downloads/platform-tools/adb"}},
        {"an empty HOME still counts and gives relative paths", {.home = "", .userprofile = "/u"},
         {"Library/Android/sdk/platform-tools/adb", "Android/Sdk/platform-tools/adb",
          "AppData/Local/Android/Sdk/platform-tools/adb", "scoop/shims/adb", "platform-tools/adb",
          "Downloads/platform-tools/adb"}},
        {"LOCALAPPDATA without a packages folder gives only the links folder", {.localappdata = "/nowhere"},
         {"/nowhere/Microsoft/WinGet/Links/adb"}},
    };
    for (const Case& row : cases) {
        // The row name is attached to any failure, so a broken row can be told apart from the
        // others in the loop.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session::adb_candidates(row.environment), with_fixed_paths(row.expected));
    }
}

// A folder with every kind of thing a candidate can name.
struct SearchTree {
    test::TempDir dir;
    // Each folder holds one kind of adb: an executable file, a file that is only readable, a link
    // to a file, a link to a folder, a dangling link, a real folder, and none at all in "empty". A
    // file with a non-UTF-8 name sits at the top.
    SearchTree()
    {
        for (const char* folder : {"file", "plain", "to_file", "to_folder", "dangling", "folder/adb", "empty"})
            fs::create_directories(dir / folder);
        test::write_file(dir / "file/adb", "#!/bin/sh\n", fs::perms::owner_all);
        test::write_file(dir / "plain/adb", "not executable", fs::perms::owner_read);
        test::write_file(dir / "adb\xff", "#!/bin/sh\n", fs::perms::owner_all);
        fs::create_symlink(dir / "file/adb", dir / "to_file/adb");
        fs::create_symlink(dir / "folder", dir / "to_folder/adb");
        fs::create_symlink(dir / "missing", dir / "dangling/adb");
    }
    // Returns the absolute path of a name inside the tree. The same path serves as an environment
    // value and as an expected result.
    std::string operator()(std::string_view name) const { return (dir / name).string(); }
};

TEST(FindAdb, TakesTheFirstCandidateThatIsARegularFile)
{
    SearchTree tree;
    // Joins folders into a PATH value: {"plain","file"} gives "<dir>/plain:<dir>/file".
    auto path_of = [&](std::initializer_list<const char*> folders) {
        std::string path;
        for (const char* folder : folders) path += (path.empty() ? "" : ":") + tree(folder);
        return path;
    };
    struct Case {
        const char* name;
        AdbSearchEnvironment environment;
        std::string expected;
    };
    const Case cases[] = {
        {"ADB naming a file wins over PATH", {.adb = tree("plain/adb"), .path = tree("file")}, tree("plain/adb")},
        {"ADB naming a folder is skipped", {.adb = tree("folder/adb"), .path = tree("file")}, tree("file/adb")},
        {"ADB naming nothing is skipped", {.adb = tree("nothing"), .path = tree("file")}, tree("file/adb")},
        {"ADB that is not UTF-8 is skipped though the file exists",
         {.adb = tree("adb\xff"), .path = tree("file")}, tree("file/adb")},
        {"a link to a file counts, as the link's own path", {.path = path_of({"empty", "to_file", "file"})},
         tree("to_file/adb")},
        {"links to folders and dangling links do not count",
         {.path = path_of({"to_folder", "dangling", "folder", "file"})}, tree("file/adb")},
        {"execute permission is not tested", {.path = path_of({"plain", "file"})}, tree("plain/adb")},
        {"the SDK folder is searched after PATH",
         {.path = tree("empty"), .android_home = tree("sdk")}, tree("sdk/platform-tools/adb")},
    };
    // The SDK file is made after the table is built, which is harmless because tree() only builds
    // strings, but it must exist before the loop calls find_adb.
    fs::create_directories(tree.dir / "sdk/platform-tools");
    test::write_file(tree.dir / "sdk/platform-tools/adb", "", fs::perms::owner_all);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session::find_adb(row.environment), row.expected);
    }
}

TEST(FindAdb, EmptyPathEntryFindsAdbInTheWorkingDirectory)
{
    SearchTree tree;
    // The match is the relative "adb", so the working directory decides what it names. Here it
    // points at file/adb, and it is restored afterwards.
    fs::path before = fs::current_path();
    fs::current_path(tree.dir / "file");
    // The "empty" folder before the gap has no adb and "plain" after it would match. Getting "adb"
    // therefore shows that the empty entry is tried in its place between the two.
    auto found = session::find_adb({.path = tree("empty") + "::" + tree("plain")});
    fs::current_path(before);
    EXPECT_EQ(found, "adb");
}

}  // namespace
