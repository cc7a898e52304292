// The updater against a real HTTPS server on 127.0.0.1 whose authority is trusted through the system's
// certificate store (with_test_ca.sh): checking the manifest, downloading, verifying and installing.

#include "base/json_reader.hpp"
#include "elf_edit.hpp"
#include "release_kit.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"
#include "support/app_doubles.hpp"

#include <gtest/gtest.h>
#include <elf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates_test::HttpsServer;
using updates_test::SigningKey;
using updates_test::TempFolder;
using updates_test::read_file;
using updates_test::write_file;

// A small program built for this machine (it prints "velacast update fixture"), then `body`, which exec
// ignores; with its ELF header's machine changed to `machine` unless that is 0.
std::string program_file(const std::string& body, std::uint16_t machine = 0)
{
    // UPDATE_FIXTURE_PROGRAM is the path of the built fixture; its text is read into memory here.
    std::string program = read_file(UPDATE_FIXTURE_PROGRAM);
    if (machine != 0) {
        // e_ident[EI_DATA] gives the byte order. e_machine is the 2-byte field at offset 18 in
        // both ELF classes, so it is written in the file's own order. For example, EM_AARCH64
        // (183) on a little-endian file puts 183 at offset 18 and 0 at offset 19.
        const bool little = program[EI_DATA] == ELFDATA2LSB;
        program[18] = static_cast<char>(little ? machine & 0xff : machine >> 8);
        program[19] = static_cast<char>(little ? machine >> 8 : machine & 0xff);
    }
    // old_program and new_program therefore differ only in their appended bytes, and both print
    // the same line when run.
    return program + body;
}

// A small executable of any ELF class, byte order and machine: an ELF header and one loadable segment,
// all that a program for another machine is checked for.
std::string small_program(unsigned char elf_class, unsigned char byte_order, std::uint16_t machine)
{
    // `wide` picks ELF64 sizes: 8-byte addresses, a 64-byte header and a 56-byte program header.
    // Otherwise it uses 4, 52 and 32.
    const bool wide = elf_class == ELFCLASS64;
    std::string bytes;
    // Writes the low `size` bytes of `value` in the chosen byte order. 0x0102 with size 2 gives 02
    // 01 for LSB and 01 02 for MSB.
    auto field = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (byte_order == ELFDATA2LSB ? i : size - 1 - i);
            bytes.push_back(static_cast<char>(value >> shift));
        }
    };
    auto address = [&](std::uint64_t value) { field(value, wide ? 8 : 4); };
    const std::uint64_t header_size = wide ? 64 : 52, segment_size = wide ? 56 : 32;
    // The file is the header, one program header and 4 trailing bytes, for example 64 + 56 + 4 =
    // 124 for ELF64. The one segment maps the whole file at `base`.
    const std::uint64_t size = header_size + segment_size + 4, base = 0x10000;
    // e_ident is 16 bytes: the 4-byte magic, class, byte order and version, then 9 zero bytes of
    // padding.
    bytes = std::string(ELFMAG) + static_cast<char>(elf_class) + static_cast<char>(byte_order) +
            static_cast<char>(EV_CURRENT) + std::string(9, '\0');
    field(ET_EXEC, 2);
    field(machine, 2);
    field(EV_CURRENT, 4);
    address(base + size - 4);  // entry: the segment's last four bytes
    address(header_size);      // program headers
    address(0);                // no section headers
    field(0, 4);               // flags
    field(header_size, 2);
    field(segment_size, 2);
    field(1, 2);  // one program header
    // e_shentsize, e_shnum and e_shstrndx are zero, since there are no section headers.
    field(0, 2);
    field(0, 2);
    field(0, 2);
    field(PT_LOAD, 4);
    // p_flags follows p_type in ELF64 but comes after p_memsz in ELF32, which is why it has two
    // places.
    if (wide) field(PF_R | PF_X, 4);
    address(0);     // offset
    address(base);  // virtual address
    address(base);  // physical address
    address(size);  // size in the file
    address(size);  // size in memory
    if (!wide) field(PF_R | PF_X, 4);
    address(0x1000);  // alignment
    return bytes + std::string(4, '\0');
}

// A machine other than this one.
std::uint16_t other_machine()
{
#if defined(__aarch64__)
    // AArch64 builds get x86-64 and every other build gets AArch64, so the ELF header names a
    // machine that is never this one.
    return EM_X86_64;
#else
    return EM_AARCH64;
#endif
}

// Both are built during static initialization, so the fixture is read before any test runs.
// new_program carries 300000 extra bytes.
const std::string old_program = program_file("the program as installed");
const std::string new_program = program_file("the next version " + std::string(300000, '+'));

// The progress messages the updater sent to the page, read as JSON.
std::vector<json::Value> events_of(test_support::RecordingChannel& channel)
{
    std::vector<json::Value> events;
    // Each recorded message is the bytes of one JSON text, parsed in the order it was sent.
    for (const auto& message : channel.messages()) events.push_back(json::Value::parse(std::string(message.begin(), message.end())));
    return events;
}

int closed_port()
{
    // Binding a loopback TCP socket to port 0 lets the kernel pick a free port, which getsockname
    // reads back. The socket is closed without listening, so a connection to that port finds
    // nobody there.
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
    // Sets up site/ as the served folder, installed/ holding the old program with mode 0750, and
    // `next` as the program that releases publish. The settings say that 0.2.1 runs, with this
    // key, from the installed path.
    Updater()
    {
        fs::create_directories(site());
        fs::create_directories(install_folder());
        write_file(program(), old_program);
        // Later checks expect an install to keep this mode.
        fs::permissions(program(), fs::perms(0750));
        write_file(folder.path() / "next", new_program);
        settings.current = *update::SemanticVersion::parse("0.2.1");
        settings.current_text = "0.2.1";
        // The key pair made by SigningKey must parse here, since the result is dereferenced
        // without a check.
        settings.key = *minisign::read_public_key_base64(key.public_base64());
        settings.program = program();
    }

    fs::path site() const { return folder.path() / "site"; }
    fs::path install_folder() const { return folder.path() / "installed"; }
    fs::path program() const { return install_folder() / "velacast"; }

    // A release of the next version on the server; `base` is where its package is fetched from.
    void publish(const std::string& version, const std::string& base, const SigningKey& signer)
    {
        // The release tool writes the package and latest.json into site(), overwriting any earlier
        // release. `base` only changes the URL in the manifest, so tests can route the download
        // through server paths such as /chunked or /redirect.
        updates_test::make_release(folder.path() / "next", version, signer, base, site());
    }

    std::optional<update::AnnouncedUpdate> check(const std::string& endpoint)
    {
        settings.endpoints = {endpoint};
        // Waits up to 15000 ms. An error is recorded as a failure and answered as nullopt, the
        // same as no update.
        auto update = update::check_for_update(settings, 15000ms);
        EXPECT_TRUE(update) << update.error().text;
        return update ? *update : std::nullopt;
    }

    // Lists everything in the install folder except the program; a finished or refused install
    // must leave this empty.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_folder()))
            if (entry.path().filename() != "velacast") names.push_back(entry.path().filename());
        return names;
    }

    // Declaration order matters: `folder` comes first because `key`, `server` and the path helpers
    // use it.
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
    // Every row republishes into the same site, overwriting the manifest. 0.2.2-beta.1 is a
    // pre-release, but it still ranks above 0.2.1.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        publish(row.version, server.origin(), key);
        auto update = check(server.origin() + "/latest.json");
        ASSERT_EQ(update.has_value(), row.update);
        if (row.update) {
            EXPECT_EQ(update->version, row.version);
            // The release tool builds the URL from the base and the package name,
            // "<name>-<version>-<platform>.gz".
            EXPECT_EQ(update->url, server.origin() + "/velacast-" + row.version + "-" + updates_test::platform() + ".gz");
        }
    }
}

TEST_F(Updater, CheckExplainsWhyItGotNoAnswer)
{
    // latest.json is replaced with HTML. Both servers serve this same folder, but `untrusted`
    // presents a certificate the test authority did not issue.
    write_file(site() / "latest.json", "<html>not a manifest</html>");
    HttpsServer untrusted(site(), false);
    // closed_port answers a loopback port with nothing listening, so the connection is refused.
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
        // An empty error_part is always found, so those rows check only the start of the message.
        // "onnect" matches both "Connect" and "connect".
        EXPECT_NE(update.error().text.find(row.error_part), std::string::npos) << update.error().text;
    }
}

TEST_F(Updater, CheckGivesUpAtItsTimeOut)
{
    publish("0.3.0", server.origin(), key);
    // A real release is published, so only the /hang path, which never answers, keeps the check
    // from succeeding.
    settings.endpoints = {server.origin() + "/hang/latest.json"};
    auto started = std::chrono::steady_clock::now();
    auto update = update::check_for_update(settings, 1500ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text, settings.endpoints[0] + " did not answer within 1500 ms");
    // The check must last at least its timeout but end well within 10 s.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 10s);
}

TEST_F(Updater, InstallsASignedPackageAndTheProgramRuns)
{
    const std::string machine = updates_test::platform();
    // `half` splits the program into the two halves used in the two-member row.
    const std::size_t half = new_program.size() / 2;
    // A base of /chunked makes the package arrive without a length, so the Started event has no
    // contentLength and `sized` is false. /redirect must be followed to the same package.
    struct Case {
        const char* name;
        std::string version;
        std::function<void()> publish;
        bool sized;
    } cases[] = {
        {"with a size", "0.3.0", [&] { publish("0.3.0", server.origin(), key); }, true},
        {"without a size", "0.3.0", [&] { publish("0.3.0", server.origin() + "/chunked", key); }, false},
        {"through a redirect", "0.3.0", [&] { publish("0.3.0", server.origin() + "/redirect", key); }, true},
        // As some compressors write large files, and as gzip files put one after another are.
        {"in two gzip members", "0.3.0",
         [&] {
             // The two halves are compressed separately and joined. publish_package signs these
             // bytes exactly as they are served.
             const std::string package =
                 updates_test::gzip(new_program.substr(0, half)) + updates_test::gzip(new_program.substr(half));
             updates_test::publish_package(package, "0.3.0", key, server.origin(), site());
         },
         true},
        // As some hosts want it: "%2D" for "-", "%2B" for the "+" of build metadata.
        {"under a percent-encoded file name", "0.3.0+build.7",
         [&] {
             // After a real release, only the manifest URL changes. The install can succeed only
             // if the percent-encoded path is taken as the file named in the signed trusted
             // comment.
             publish("0.3.0+build.7", server.origin(), key);
             auto manifest = json::Value::parse(read_file(site() / "latest.json"));
             manifest["platforms"][machine]["url"] = server.origin() + "/velacast%2D0.3.0%2Bbuild.7%2D" + machine + ".gz";
             write_file(site() / "latest.json", manifest.dump());
         },
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts from the old program, because the row before it replaced that program.
        write_file(program(), old_program);
        row.publish();
        auto update = check(server.origin() + "/latest.json");
        ASSERT_TRUE(update);
        test_support::RecordingChannel progress;
        auto installed = update::download_and_install(settings, *update, progress);
        ASSERT_TRUE(installed) << installed.error().text;

        // Checks the program byte for byte, then checks that the file mode is kept, that nothing
        // else is left behind, and that the new file runs.
        EXPECT_TRUE(read_file(program()) == new_program);
        EXPECT_EQ(fs::status(program()).permissions(), fs::perms(0750));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_EQ(updates_test::run({program()}), "velacast update fixture\n");

        auto events = events_of(progress);
        ASSERT_GE(events.size(), 3u);
        // Progress counts the compressed bytes on the wire, so it is compared with the package
        // file's size rather than the program's.
        const auto package_size = fs::file_size(site() / ("velacast-" + row.version + "-" + machine + ".gz"));
        EXPECT_EQ(events.front()["event"], "Started");
        EXPECT_EQ(events.front()["data"].contains("contentLength"), row.sized);
        if (row.sized) {
            EXPECT_EQ(events.front()["data"]["contentLength"], package_size);
        }
        std::uint64_t received = 0;
        // Every event between the first and the last must be Progress. Their chunkLength values
        // must add up to the package size, so each byte is reported exactly once.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(received, package_size);
        // The last event is exactly {"event":"Finished"}, with no data.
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
             // Flips the lowest bit of the package's middle byte, after signing, so the signature
             // no longer matches.
             bytes[bytes.size() / 2] ^= 0x01;
             write_file(site() / package, bytes);
         },
         "the update is not signed by the publisher: the signature does not match the package"},
        {"a signed package that holds no program",
         [&] {
             publish("0.3.0", server.origin(), key);
             // Replaces the package with a gzipped line of text and signs it again with the tool's
             // trusted-comment form. The manifest gets the new signature, so the signature and the
             // comment pass and only the content check refuses it.
             updates_test::run({"/bin/sh", "-c", "echo not a program | gzip > '" + (site() / package).string() + "'"});
             std::string manifest = read_file(site() / "latest.json");
             auto parsed = json::Value::parse(manifest);
             parsed["platforms"][updates_test::platform()]["signature"] =
                 key.sign(site() / package, SigningKey::Variant::Prehashed, "velacast 0.3.0 " + updates_test::platform() + " file:" + package);
             write_file(site() / "latest.json", parsed.dump());
         },
         "the package does not hold a program"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.prepare();
        auto update = check(server.origin() + "/latest.json");
        // check_for_update succeeds in every row; the refusal must come from download_and_install.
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
    // The message names the missing folder, not the program path, and adds the operating system's
    // text.
    EXPECT_EQ(installed.error().text, "the program's folder " + (folder.path() / "removed").string() +
                                          " cannot be written: No such file or directory (os error 2)");
    // No progress events means the folder was checked before any download began.
    EXPECT_TRUE(progress.messages().empty());
}

// Each row is a hostile manifest or server, or a package signed by mistake, and what the updater says;
// the program stays as it was, byte for byte, and nothing is left in its folder.
TEST_F(Updater, RefusesWhatItMustNotInstall)
{
    TempFolder other_folder;
    SigningKey stranger(other_folder.path());
    const std::string machine = updates_test::platform();
    const std::string name = "velacast-0.3.0-" + machine + ".gz";
    // Reads latest.json again, passes this platform's entry and the whole manifest to `edit`, and
    // writes the result back.
    auto edit_manifest = [&](const std::function<void(json::Value& package, json::Value& manifest)>& edit) {
        auto manifest = json::Value::parse(read_file(site() / "latest.json"));
        edit(manifest["platforms"][machine], manifest);
        write_file(site() / "latest.json", manifest.dump());
    };
    // Points the manifest at the same package behind a server path prefix such as "/huge", and
    // answers that URL so the row can build its expected error.
    auto package_at = [&](const std::string& mode) {
        edit_manifest([&](json::Value& package, json::Value&) { package["url"] = server.origin() + mode + "/" + name; });
        return server.origin() + mode + "/" + name;
    };
    // A package that the publisher signed by mistake: the tool would not have made it.
    auto signed_package = [&](const std::string& package) {
        updates_test::publish_package(package, "0.3.0", key, server.origin(), site());
    };
    // Gzips a program and publishes it signed, without the release tool's checks of the program.
    auto signed_program = [&](const std::string& program) { signed_package(updates_test::gzip(program)); };
    const std::string fixture = read_file(UPDATE_FIXTURE_PROGRAM);
    const std::size_t half = new_program.size() / 2;
    auto holds_a_file_that = [](const std::string& clause) { return "the package holds a file that " + clause; };
    // Says where a row must fail. Check means check_for_update fails. BeforeDownload means
    // download_and_install fails with no progress event. AfterDownload means it fails once the
    // package has been fetched.
    enum class Stage { Check, BeforeDownload, AfterDownload };
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // answers the expected error
        Stage fails;
    } cases[] = {
        {"an old signed package announced as a newer version",
         [&] {
             // 0.2.5 is released and then relabelled 9.9.9. The signed comment still names 0.2.5,
             // and the expected error quotes it beside the comment that the manifest's version and
             // file name call for.
             publish("0.2.5", server.origin(), key);
             edit_manifest([](json::Value&, json::Value& manifest) { manifest["version"] = "9.9.9"; });
             const std::string old_name = "velacast-0.2.5-" + machine + ".gz";
             return "the update's signature is for another release: it names `velacast 0.2.5 " + machine + " file:" + old_name +
                    "`, not `velacast 9.9.9 " + machine + " file:" + old_name + "`";
         },
         Stage::BeforeDownload},
        {"a signed package served under another file name",
         [&] {
             publish("0.3.0", server.origin(), key);
             // The same signed bytes are served under a new name, but the trusted comment still
             // names the original file.
             fs::copy_file(site() / name, site() / "velacast-latest.gz", fs::copy_options::overwrite_existing);
             edit_manifest([&](json::Value& package, json::Value&) { package["url"] = server.origin() + "/velacast-latest.gz"; });
             return "the update's signature is for another release: it names `velacast 0.3.0 " + machine + " file:" + name +
                    "`, not `velacast 0.3.0 " + machine + " file:velacast-latest.gz`";
         },
         Stage::BeforeDownload},
        {"a signature by another key, refused before the download",
         [&] {
             publish("0.3.0", server.origin(), stranger);
             return std::string("the update is not signed by the publisher: the signature was made with a different key");
         },
         Stage::BeforeDownload},
        {"a program for another machine",
         [&] {
             // The signature is valid, so the foreign machine is found only once the package is
             // unpacked.
             signed_program(program_file("another machine's program", other_machine()));
             return std::string("the package holds a program for another kind of machine");
         },
         Stage::AfterDownload},
        {"a package with data after its last gzip member",
         [&] {
             signed_package(updates_test::gzip(new_program) + "and then some");
             return std::string("the package could not be unpacked: it has data after its last gzip member");
         },
         Stage::AfterDownload},
        {"a package with one byte after its last gzip member",
         [&] {
             // A single trailing byte is refused in the same way as longer trailing data.
             signed_package(updates_test::gzip(new_program) + "\x1f");
             return std::string("the package could not be unpacked: it has data after its last gzip member");
         },
         Stage::AfterDownload},
        {"a package whose second gzip member is cut short",
         [&] {
             const std::string second = updates_test::gzip(new_program.substr(half));
             // Drops the last four bytes of the second member, so the stream ends inside that
             // member.
             signed_package(updates_test::gzip(new_program.substr(0, half)) + second.substr(0, second.size() - 4));
             return std::string("the package could not be unpacked: it ends inside a gzip member");
         },
         Stage::AfterDownload},
        {"the first half of a program",
         [&] {
             signed_program(fixture.substr(0, fixture.size() / 2));
             return holds_a_file_that("is cut short: its section headers end past the end of the file");
         },
         Stage::AfterDownload},
        {"only the 20-byte identity of a program",
         [&] {
             // 20 bytes is shorter than an ELF header of either class (52 or 64 bytes).
             signed_program(fixture.substr(0, 20));
             return holds_a_file_that("is cut short: its ELF header ends past the end of the file");
         },
         Stage::AfterDownload},
        {"a shared library",
         [&] {
             signed_program(read_file(UPDATE_FIXTURE_LIBRARY));
             return holds_a_file_that("is a shared library, not a program");
         },
         Stage::AfterDownload},
        {"a relocatable object",
         [&] {
             signed_program(read_file(UPDATE_FIXTURE_OBJECT));
             return holds_a_file_that("is a relocatable object, not a program");
         },
         Stage::AfterDownload},
        {"a program whose interpreter is not on this system",
         [&] {
             signed_program(read_file(UPDATE_FIXTURE_FOREIGN_LOADER));
             return holds_a_file_that("needs the program interpreter /lib/ld-velacast-missing.so.1, which cannot be used here: "
                                      "No such file or directory (os error 2)");
         },
         Stage::AfterDownload},
        {"a package announcing more than 256 MiB",
         [&] {
             // The size limit holds both when the server announces a length (/huge) and when the
             // stream just keeps going (/endless).
             publish("0.3.0", server.origin(), key);
             return package_at("/huge") + " is larger than 256 MiB";
         },
         Stage::AfterDownload},
        {"a package without a size that never ends",
         [&] {
             publish("0.3.0", server.origin(), key);
             return package_at("/endless") + " is larger than 256 MiB";
         },
         Stage::AfterDownload},
        {"a small package that unpacks to more than 256 MiB",
         [&] {
             // 257 MiB of zero bytes compress to a small package, so only the limit on the
             // unpacked size can catch this one.
             signed_program(program_file(std::string(257 * 1024 * 1024, '\0')));
             return std::string("the package's program is larger than 256 MiB");
         },
         Stage::AfterDownload},
        {"a server that sends a byte every half second",
         [&] {
             publish("0.3.0", server.origin(), key);
             // With such a high minimum rate, the allowed time comes down to the 2 s floor, as the
             // expected message shows. The byte-every-half-second server cannot finish within
             // that.
             settings.download.deadline_floor = 2s;
             settings.download.minimum_rate = 1024 * 1024 * 1024;
             return "the download of " + package_at("/trickle") + " did not end within 2 s";
         },
         Stage::AfterDownload},
        {"a package over plain HTTP",
         [&] {
             publish("0.3.0", server.origin(), key);
             // The URL is refused for its scheme before any connection, so port 1 is never tried.
             edit_manifest([&](json::Value& package, json::Value&) { package["url"] = "http://127.0.0.1:1/" + name; });
             return "`http://127.0.0.1:1/" + name + "` is not an HTTPS address; updates are fetched over HTTPS only";
         },
         Stage::BeforeDownload},
        {"a package redirected to plain HTTP",
         [&] {
             publish("0.3.0", server.origin(), key);
             const std::string url = package_at("/redirect-http");
             // The port is whatever follows the last ':' of the origin.
             const std::string port = server.origin().substr(server.origin().rfind(':') + 1);
             return url + " redirects to `http://127.0.0.1:" + port + "/" + name +
                    "`, which is not an HTTPS address; updates are fetched over HTTPS only";
         },
         Stage::BeforeDownload},
        {"a manifest redirected to plain HTTP",
         [&] {
             publish("0.3.0", server.origin(), key);
             const std::string port = server.origin().substr(server.origin().rfind(':') + 1);
             return server.origin() + "/redirect-http/latest.json redirects to `http://127.0.0.1:" + port +
                    "/latest.json`, which is not an HTTPS address; updates are fetched over HTTPS only";
         },
         Stage::Check},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Limits are reset for every row, because the trickle row changes them.
        settings.download = update::DownloadLimits{};
        const std::string error = row.prepare();
        // Only the Check row fetches its manifest through the path that redirects to plain HTTP.
        const std::string endpoint = row.fails == Stage::Check ? "/redirect-http/latest.json" : "/latest.json";
        settings.endpoints = {server.origin() + endpoint};
        auto update = update::check_for_update(settings, 15000ms);
        if (row.fails == Stage::Check) {
            ASSERT_FALSE(update);
            EXPECT_EQ(update.error().text, error);
            continue;
        }
        // Rows that fail later need the check to announce an update.
        ASSERT_TRUE(update && *update) << (update ? "no update" : update.error().text);
        test_support::RecordingChannel progress;
        auto installed = update::download_and_install(settings, **update, progress);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, error);
        EXPECT_TRUE(read_file(program()) == old_program);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        // A refusal before downloading must also send no progress event.
        if (row.fails == Stage::BeforeDownload) {
            EXPECT_TRUE(progress.messages().empty());
        }
    }
}

// A program whose interpreter exec would look up from the working folder, or would fail on, or that is
// not this system's loader; one built on a newer system than this one, or linked to a library that is not
// here, in the words of this system's loader, which names the program by its installed path. Each is
// refused, and nothing is replaced.
TEST_F(Updater, RefusesAProgramThatDoesNotLoadHere)
{
    const std::string fixture = read_file(UPDATE_FIXTURE_PROGRAM);
    // The system loader is taken from the program interpreter of this test's own executable.
    // `relative` is the same path without its leading '/'.
    const std::string loader = updates_test::interpreter_of(read_file("/proc/self/exe"));
    const std::string relative = loader.substr(1);
    const std::string holds = "the package holds a file that ";
    const std::string loads_not = "the package holds a program that does not load here: " + program().string() + ": ";
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> parts;  // the error is the first, or starts with it and holds the others
    } cases[] = {
        {"an interpreter that is a directory", updates_test::with_interpreter(fixture, "/usr/lib"),
         {holds + "needs the program interpreter /usr/lib, which is a directory"}},
        {"the root folder as interpreter", updates_test::with_interpreter(fixture, "/"),
         {holds + "needs the program interpreter /, which is a directory"}},
        {"an interpreter named by a relative path", updates_test::with_interpreter(fixture, relative),
         {holds + "names the program interpreter " + relative +
          " by a relative path, which exec looks up from the folder the program is started in"}},
        {"a shell script as interpreter", updates_test::with_interpreter(fixture, "/usr/bin/ldd"),
         {holds + "needs the program interpreter /usr/bin/ldd, which is not this system's program loader " + loader}},
        {"a newer C library's symbol version",
         updates_test::with_needed_version(read_file(UPDATE_FIXTURE_PROGRAM), "GLIBC_2.34", "GLIBC_2.99"),
         {loads_not, "libc.so.6: version `GLIBC_2.99' not found (required by " + program().string() + ")"}},
        {"a library that is not here",
         updates_test::with_needed_library(read_file(UPDATE_FIXTURE_SOUND_PROGRAM), "libasound.so.2", "libasound.so.9"),
         {loads_not + "error while loading shared libraries: libasound.so.9: cannot open shared object file: "
                      "No such file or directory"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        updates_test::publish_package(updates_test::gzip(row.program), "0.3.0", key, server.origin(), site());
        auto update = check(server.origin() + "/latest.json");
        ASSERT_TRUE(update);
        test_support::RecordingChannel progress;
        auto installed = update::download_and_install(settings, *update, progress);
        ASSERT_FALSE(installed);
        // A single part must match the whole message. With more parts, the message must start with
        // the first and contain every one.
        if (row.parts.size() == 1) {
            EXPECT_EQ(installed.error().text, row.parts[0]);
        } else {
            EXPECT_TRUE(installed.error().text.starts_with(row.parts[0])) << installed.error().text;
            for (const auto& part : row.parts) EXPECT_NE(installed.error().text.find(part), std::string::npos) << installed.error().text;
        }
        EXPECT_TRUE(read_file(program()) == old_program);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// tools/release.py refuses, before it writes anything, what the updater would refuse to install, and a
// program that could not be published under the platform of its machine.
TEST_F(Updater, ReleaseToolRefusesAFileThatIsNotAWholeProgram)
{
    const std::string fixture = read_file(UPDATE_FIXTURE_PROGRAM);
    const std::string loader = updates_test::interpreter_of(read_file("/proc/self/exe"));
    const std::string relative = loader.substr(1);
    auto made = [&](const std::string& name, const std::string& bytes) {
        write_file(folder.path() / name, bytes);
        return folder.path() / name;
    };
    const fs::path huge = made("huge", fixture);
    // One byte over the limit; the added bytes are zeros.
    fs::resize_file(huge, unpacked_program_limit + 1);
    const fs::path newer = made("newer", updates_test::with_needed_version(fixture, "GLIBC_2.34", "GLIBC_2.99"));
    const fs::path no_sound =
        made("no-sound", updates_test::with_needed_library(read_file(UPDATE_FIXTURE_SOUND_PROGRAM), "libasound.so.2", "libasound.so.9"));
    struct Case {
        fs::path program;
        std::string clause;
        std::string ending;  // when the clause is only the start: how the message ends
    } cases[] = {
        {made("half", fixture.substr(0, fixture.size() / 2)), "is cut short: its section headers end past the end of the file"},
        {made("identity", fixture.substr(0, 20)), "is cut short: its ELF header ends past the end of the file"},
        {UPDATE_FIXTURE_LIBRARY, "is a shared library, not a program"},
        {UPDATE_FIXTURE_OBJECT, "is a relocatable object, not a program"},
        {UPDATE_FIXTURE_FOREIGN_LOADER,
         "needs the program interpreter /lib/ld-velacast-missing.so.1, which cannot be used here: No such file or directory (os error 2)"},
        {made("directory", updates_test::with_interpreter(fixture, "/usr/lib")), "needs the program interpreter /usr/lib, which is a directory"},
        {made("relative", updates_test::with_interpreter(fixture, relative)),
         "names the program interpreter " + relative + " by a relative path, which exec looks up from the folder the program is started in"},
        {made("script", updates_test::with_interpreter(fixture, "/usr/bin/ldd")),
         "needs the program interpreter /usr/bin/ldd, which is not this system's program loader " + loader},
        // The loader's own words, which name the program as it was given.
        {newer, "does not load here: " + newer.string() + ": ",
         "version `GLIBC_2.99' not found (required by " + newer.string() + ")"},
        {no_sound, "does not load here: " + no_sound.string() +
                       ": error while loading shared libraries: libasound.so.9: cannot open shared object file: No such file or directory"},
        {huge, "is larger than 256 MiB, the most that the updater installs"},
        // x86-64's 32-bit "x32" programs, and 64-bit ARM's big-endian ones, have no platform of their own.
        {made("x32", small_program(ELFCLASS32, ELFDATA2LSB, EM_X86_64)), "is a 32-bit program, and linux-x86_64 programs are 64-bit"},
        {made("big-endian", small_program(ELFCLASS64, ELFDATA2MSB, EM_AARCH64)),
         "is a big-endian program, and linux-aarch64 programs are little-endian"},
    };
    const fs::path out = folder.path() / "release";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.program);
        // Each row runs the release tool into the same `out` folder. The tool must fail and must
        // never create that folder.
        const auto command = updates_test::release_command(row.program, "0.3.0", key, server.origin(), out);
        auto output = updates_test::run_to_end(command);
        ASSERT_TRUE(output);
        EXPECT_FALSE(output->status.success());
        // When `ending` is set, the clause is only the start of the message, so stderr is checked
        // at both ends. Otherwise the whole text must match.
        if (!row.ending.empty()) {
            EXPECT_TRUE(output->stderr_bytes.starts_with("release: " + row.program.string() + " " + row.clause)) << output->stderr_bytes;
            EXPECT_TRUE(output->stderr_bytes.ends_with(row.ending + "\n")) << output->stderr_bytes;
        } else {
            EXPECT_EQ(output->stderr_bytes, "release: " + row.program.string() + " " + row.clause + "\n");
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

// A release is published under the platform that its program asks the manifest for.
TEST_F(Updater, ReleaseToolPublishesUnderThePlatformTheProgramAsksFor)
{
    struct Case {
        const char* name;
        std::string program;
        std::string platform;
    } cases[] = {{"this machine's program", program_file(""), update::platform_key()},
                 {"a 32-bit ARM program", small_program(ELFCLASS32, ELFDATA2LSB, EM_ARM), "linux-armv7"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(folder.path() / "built", row.program);
        // Each platform gets its own output folder, so the rows never share a manifest.
        const fs::path out = folder.path() / row.platform;
        updates_test::make_release(folder.path() / "built", "0.3.0", key, server.origin(), out);
        const auto platforms = json::Value::parse(read_file(out / "latest.json"))["platforms"];
        ASSERT_TRUE(platforms.size() == 1 && platforms.contains(row.platform)) << platforms.dump();
        const std::string name = "velacast-0.3.0-" + row.platform + ".gz";
        EXPECT_EQ(platforms[row.platform]["url"], server.origin() + "/" + name);
        auto signature = minisign::read_signature(platforms[row.platform]["signature"].get<std::string>());
        ASSERT_TRUE(signature);
        // The trusted comment names the version, the platform and the package file, the same form
        // that publish_package copies.
        EXPECT_EQ(signature->trusted_comment, "velacast 0.3.0 " + row.platform + " file:" + name);
        EXPECT_TRUE(fs::exists(out / name));
    }
}

// Two installers of one folder (two processes of the program): the second is refused while the first
// holds the folder, and removes nothing of the first one's.
TEST_F(Updater, ASecondInstallerWaitsForNoneAndTouchesNothing)
{
    publish("0.3.0", server.origin(), key);
    auto update = check(server.origin() + "/latest.json");
    ASSERT_TRUE(update);
    // The first installer creates its package file for the program and fills it with the real
    // package, but does not install yet.
    auto first = update::PackageFile::create(program());
    ASSERT_TRUE(first) << first.error().text;
    const std::string package = read_file(site() / ("velacast-0.3.0-" + updates_test::platform() + ".gz"));
    ASSERT_TRUE(first->append(std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size())));

    test_support::RecordingChannel progress;
    auto second = update::download_and_install(settings, *update, progress);
    ASSERT_FALSE(second);
    // The second installer is refused at once, without waiting for the first.
    EXPECT_EQ(second.error().text, "another update of this program is being installed");
    // The single leftover is the first installer's package file, which the second one left in
    // place.
    EXPECT_EQ(leftovers().size(), 1u);

    // The first installer then finishes, which shows that its file survived the second attempt.
    ASSERT_TRUE(first->install());
    EXPECT_EQ(read_file(program()), new_program);
}

}  // namespace
