// The updater against a real HTTPS server on 127.0.0.1 whose authority is trusted through the system's
// certificate store (with_test_ca.sh): checking the manifest, downloading, verifying and installing.

#include "base/json_reader.hpp"
#include "release_kit.hpp"
#include "update/updater.hpp"
#include "support/app_doubles.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates_test::HttpsServer;
using updates_test::SigningKey;
using updates_test::TempFolder;
using updates_test::read_file;
using updates_test::write_file;

const std::string old_program = "\x7f" "ELF the program as installed";
const std::string new_program = "\x7f" "ELF the next version " + std::string(300000, '+');

// The progress messages the updater sent to the page, read as JSON.
std::vector<json::Value> events_of(test_support::RecordingChannel& channel)
{
    std::vector<json::Value> events;
    for (const auto& message : channel.messages()) events.push_back(json::Value::parse(std::string(message.begin(), message.end())));
    return events;
}

int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class Updater : public ::testing::Test {
protected:
    Updater()
    {
        fs::create_directories(site());
        fs::create_directories(install_folder());
        write_file(program(), old_program);
        fs::permissions(program(), fs::perms(0750));
        write_file(folder.path() / "next", new_program);
        settings.current = *update::SemanticVersion::parse("0.2.1");
        settings.current_text = "0.2.1";
        settings.key = *minisign::read_public_key_base64(key.public_base64());
        settings.program = program();
    }

    fs::path site() const { return folder.path() / "site"; }
    fs::path install_folder() const { return folder.path() / "installed"; }
    fs::path program() const { return install_folder() / "velacast"; }

    // A release of the next version on the server; `base` is where its package is fetched from.
    void publish(const std::string& version, const std::string& base, const SigningKey& signer)
    {
        updates_test::make_release(folder.path() / "next", version, signer, base, site());
    }

    std::optional<update::AnnouncedUpdate> check(const std::string& endpoint)
    {
        settings.endpoints = {endpoint};
        auto update = update::check_for_update(settings, 15000ms);
        EXPECT_TRUE(update) << update.error().text;
        return update ? *update : std::nullopt;
    }

    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_folder()))
            if (entry.path().filename() != "velacast") names.push_back(entry.path().filename());
        return names;
    }

    TempFolder folder;
    SigningKey key{folder.path()};
    HttpsServer server{site()};
    update::UpdaterSettings settings;
};

TEST_F(Updater, CheckAnswersTheAnnouncedUpdateOnlyWhenItIsNewer)
{
    struct Case {
        const char* version;
        bool update;
    } cases[] = {{"0.3.0", true}, {"0.2.1", false}, {"0.2.0", false}, {"0.2.2-beta.1", true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        publish(row.version, server.origin(), key);
        auto update = check(server.origin() + "/latest.json");
        ASSERT_EQ(update.has_value(), row.update);
        if (row.update) {
            EXPECT_EQ(update->version, row.version);
            EXPECT_EQ(update->url, server.origin() + "/velacast-" + row.version + "-" + updates_test::platform() + ".gz");
        }
    }
}

TEST_F(Updater, CheckExplainsWhyItGotNoAnswer)
{
    write_file(site() / "latest.json", "<html>not a manifest</html>");
    HttpsServer untrusted(site(), false);
    const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
    struct Case {
        const char* name;
        std::string endpoint;
        std::string error_start;
        std::string error_part;
    } cases[] = {
        {"a manifest that does not parse", server.origin() + "/latest.json", "the release manifest could not be read: ", ""},
        {"a missing manifest", server.origin() + "/missing/latest.json", server.origin() + "/missing/latest.json answered 404", ""},
        {"an unreachable endpoint", refused, refused + " could not be reached: ", "onnect"},
        {"a certificate nobody trusts", untrusted.origin() + "/latest.json", untrusted.origin() + "/latest.json could not be reached: ",
         "certificate"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        settings.endpoints = {row.endpoint};
        auto update = update::check_for_update(settings, 15000ms);
        ASSERT_FALSE(update);
        EXPECT_TRUE(update.error().text.starts_with(row.error_start)) << update.error().text;
        EXPECT_NE(update.error().text.find(row.error_part), std::string::npos) << update.error().text;
    }
}

TEST_F(Updater, CheckGivesUpAtItsTimeOut)
{
    publish("0.3.0", server.origin(), key);
    settings.endpoints = {server.origin() + "/hang/latest.json"};
    auto started = std::chrono::steady_clock::now();
    auto update = update::check_for_update(settings, 1500ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text, settings.endpoints[0] + " did not answer within 1500 ms");
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 10s);
}

TEST_F(Updater, InstallsASignedPackageWithAndWithoutItsSize)
{
    struct Case {
        const char* name;
        std::string base;
        bool sized;
    } cases[] = {{"with a size", "", true}, {"without a size", "/chunked", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(program(), old_program);
        publish("0.3.0", server.origin() + row.base, key);
        auto update = check(server.origin() + "/latest.json");
        ASSERT_TRUE(update);
        test_support::RecordingChannel progress;
        auto installed = update::download_and_install(settings, *update, progress);
        ASSERT_TRUE(installed) << installed.error().text;

        EXPECT_EQ(read_file(program()), new_program);
        EXPECT_EQ(fs::status(program()).permissions(), fs::perms(0750));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});

        auto events = events_of(progress);
        ASSERT_GE(events.size(), 3u);
        const auto package_size = fs::file_size(site() / ("velacast-0.3.0-" + updates_test::platform() + ".gz"));
        EXPECT_EQ(events.front()["event"], "Started");
        EXPECT_EQ(events.front()["data"].contains("contentLength"), row.sized);
        if (row.sized) {
            EXPECT_EQ(events.front()["data"]["contentLength"], package_size);
        }
        std::uint64_t received = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(received, package_size);
        EXPECT_EQ(events.back(), json::Value::parse(R"({"event":"Finished"})"));
    }
}

TEST_F(Updater, NeverInstallsAPackageWhoseSignatureFails)
{
    TempFolder other_folder;
    SigningKey stranger(other_folder.path());
    const std::string package = "velacast-0.3.0-" + updates_test::platform() + ".gz";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"signed by another key", [&] { publish("0.3.0", server.origin(), stranger); },
         "the update is not signed by the publisher: the signature was made with a different key"},
        {"changed after signing",
         [&] {
             publish("0.3.0", server.origin(), key);
             std::string bytes = read_file(site() / package);
             bytes[bytes.size() / 2] ^= 0x01;
             write_file(site() / package, bytes);
         },
         "the update is not signed by the publisher: the signature does not match the package"},
        {"a signed package that holds no program",
         [&] {
             publish("0.3.0", server.origin(), key);
             updates_test::run({"/bin/sh", "-c", "echo not a program | gzip > '" + (site() / package).string() + "'"});
             std::string manifest = read_file(site() / "latest.json");
             auto parsed = json::Value::parse(manifest);
             parsed["platforms"][updates_test::platform()]["signature"] = key.sign(site() / package);
             write_file(site() / "latest.json", parsed.dump());
         },
         "the package does not hold a program"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.prepare();
        auto update = check(server.origin() + "/latest.json");
        ASSERT_TRUE(update);
        test_support::RecordingChannel progress;
        auto installed = update::download_and_install(settings, *update, progress);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, row.error);
        EXPECT_EQ(read_file(program()), old_program);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(Updater, ReportsAFolderItCannotWriteBeforeDownloading)
{
    publish("0.3.0", server.origin(), key);
    auto update = check(server.origin() + "/latest.json");
    ASSERT_TRUE(update);
    // A folder that is gone fails for every user, root included.
    settings.program = folder.path() / "removed" / "velacast";
    test_support::RecordingChannel progress;
    auto installed = update::download_and_install(settings, *update, progress);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "the program's folder " + (folder.path() / "removed").string() +
                                          " cannot be written: No such file or directory (os error 2)");
    EXPECT_TRUE(progress.messages().empty());
}

}  // namespace
