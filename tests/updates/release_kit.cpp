/*
 * Provides the helpers that the updater's tests share: writing files, running external tools,
 * gzip, temporary folders, a minisign key pair, release publishing, and a local HTTPS server.
 * External tools run through run_to_end and run. These close standard input and capture both
 * outputs, and they record a non-fatal gtest failure instead of throwing, so a failed tool leaves
 * its caller with empty output and the test carries on. Release publishing and the HTTPS server
 * read their script paths from VELACAST_SOURCE_DIR. The server also needs VELACAST_TEST_TLS_DIR
 * and reports a failure when it is unset.
 */
#include "release_kit.hpp"

#include "base/json_reader.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace updates_test {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes)
{
    // trunc replaces any earlier contents, and binary mode passes the bytes through unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::optional<ProcessOutput> run_to_end(const std::vector<std::string>& command)
{
    // command[0] is the program and the rest are its arguments, so `command` must not be empty.
    // Standard input is null and both outputs are piped.
    ProcessCommand process{command[0], {command.begin() + 1, command.end()}, Stdio::Null, Stdio::Pipe, Stdio::Pipe};
    auto child = ChildProcess::spawn(process);
    EXPECT_TRUE(child) << command[0] << ": " << (child ? "" : child.error().text);
    if (!child) return std::nullopt;
    auto output = child->wait_with_output();
    EXPECT_TRUE(output) << command[0] << ": " << (output ? "" : output.error().text);
    // nullopt also covers a failed wait. Each failure adds only a non-fatal expectation, so the
    // caller keeps running.
    return output ? std::optional<ProcessOutput>(std::move(*output)) : std::nullopt;
}

std::string run(const std::vector<std::string>& command)
{
    auto output = run_to_end(command);
    // A process that cannot start or that exits with failure counts as a test failure. Its output
    // is still returned whenever the process ran.
    EXPECT_TRUE(output && output->status.success()) << command[0] << " failed: " << (output ? output->stderr_bytes : "");
    return output ? output->stdout_bytes : std::string();
}

std::string gzip(const std::string& bytes)
{
    TempFolder folder;
    write_file(folder.path() / "file", bytes);
    // -c writes to standard output, which run returns. -n leaves out the name and timestamp, so
    // equal input gives equal bytes. Each call makes one gzip member, so joining two results gives
    // a two-member file.
    return run({"/bin/gzip", "-c", "-n", folder.path() / "file"});
}

TempFolder::TempFolder()
{
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable
    // std::string.
    std::string pattern = (fs::temp_directory_path() / "velacast-update-test-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, even when the folder is already
    // gone.
    fs::remove_all(m_path, ignored);
}

SigningKey::SigningKey(const fs::path& folder) : m_secret(folder / "test.key"), m_public(folder / "test.pub")
{
    // -W makes the secret key without a password, so later signing needs no input; run gives the
    // tool no standard input.
    run({"/usr/bin/minisign", "-G", "-W", "-p", m_public, "-s", m_secret});
}

std::string SigningKey::public_file_text() const { return read_file(m_public); }

std::string SigningKey::public_base64() const
{
    // -w0 turns off line wrapping, so the key file comes back as one base64 run.
    std::string out = run({"/usr/bin/base64", "-w0", m_public});
    return out;
}

std::string SigningKey::sign(const fs::path& file, Variant variant, const std::string& trusted_comment) const
{
    std::vector<std::string> command{"/usr/bin/minisign", "-S", "-s", m_secret, "-m", file, "-t", trusted_comment};
    if (variant == Variant::Legacy) command.push_back("-l");
    run(command);
    // minisign writes the signature next to the signed file with ".minisig" appended, so this
    // returns the text it just made.
    return read_file(file.string() + ".minisig");
}

std::vector<std::string> release_command(const fs::path& program, const std::string& version, const SigningKey& key,
                                         const std::string& base_url, const fs::path& out)
{
    // getenv's result is used directly, so the environment must set VELACAST_SOURCE_DIR.
    const std::string tool = std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/tools/release.py";
    return {"/usr/bin/python3", tool, "--program", program, "--version", version, "--key", key.secret_file(),
            "--base-url", base_url, "--out", out};
}

void make_release(const fs::path& program, const std::string& version, const SigningKey& key,
                  const std::string& base_url, const fs::path& out)
{
    run(release_command(program, version, key, base_url, out));
}

void publish_package(const std::string& package, const std::string& version, const SigningKey& key,
                     const std::string& base_url, const fs::path& out)
{
    const std::string name = "velacast-" + version + "-" + platform() + ".gz";
    write_file(out / name, package);
    const std::string signature =
        key.sign(out / name, SigningKey::Variant::Prehashed, "velacast " + version + " " + platform() + " file:" + name);
    // The manifest holds only the version and this one platform. It overwrites any latest.json
    // already in `out`.
    const json::Json manifest = {
        {"version", version}, {"platforms", {{platform(), {{"url", base_url + "/" + name}, {"signature", signature}}}}}};
    write_file(out / "latest.json", json::write(manifest));
}

HttpsServer::HttpsServer(const fs::path& root, bool trusted)
{
    const char* tls = std::getenv("VELACAST_TEST_TLS_DIR");
    if (!tls) {
        ADD_FAILURE() << "run under tests/updates/with_test_ca.sh";
        return;
    }
    const std::string name = trusted ? "server" : "other";
    const std::string script = std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/tests/updates/https_server.py";
    const fs::path port_file = m_state.path() / "port";
    auto child = ChildProcess::spawn({"/usr/bin/python3", {script, root, fs::path(tls) / (name + ".pem"),
                                      fs::path(tls) / (name + ".key"), port_file}, Stdio::Null, Stdio::Inherit, Stdio::Inherit});
    if (!child) {
        ADD_FAILURE() << "the HTTPS server does not start: " << child.error().text;
        return;
    }
    m_process.emplace(std::move(*child));
    // Polls every 50 ms, up to 600 times (about 30 seconds), for the server script to write its
    // port file.
    for (int i = 0; i < 600 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A missing or non-numeric port file makes atoi answer 0. That is reported here, and origin()
    // then names port 0.
    m_port = std::atoi(read_file(port_file).c_str());
    if (m_port == 0) ADD_FAILURE() << "the HTTPS server did not start listening";
}

std::string platform()
{
    utsname name{};
    // The machine field of uname gives the key, for example "x86_64" becomes "linux-x86_64".
    uname(&name);
    return std::string("linux-") + name.machine;
}

}  // namespace updates_test
