#pragma once
// What the updater's tests need around the program: a throw-away minisign key pair made with the
// reference minisign tool, releases made with tools/release.py, and the HTTPS file server of
// https_server.py on 127.0.0.1 with a certificate of the throw-away authority that with_test_ca.sh
// makes trusted for this process alone.

#include "support/files.hpp"
#include "base/child_process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace updates_test {

using test_support::read_file;
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Runs a command to its end; how it ended and what it printed (none, and a failed assertion, when it
// cannot be started).
std::optional<ProcessOutput> run_to_end(const std::vector<std::string>& command);
// Runs a command to its end; its standard output, or a failed assertion with what it printed.
std::string run(const std::vector<std::string>& command);

// `bytes` compressed by gzip, as one gzip member.
std::string gzip(const std::string& bytes);

// A folder that is removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A minisign key pair without a password.
class SigningKey {
public:
    explicit SigningKey(const std::filesystem::path& folder);
    const std::filesystem::path& secret_file() const { return m_secret; }
    std::string public_file_text() const;
    // The public-key file as base64, the form of the build setting.
    std::string public_base64() const;
    // Signs `file` into `file`.minisig and answers its text.
    enum class Variant { Prehashed, Legacy };
    std::string sign(const std::filesystem::path& file, Variant variant = Variant::Prehashed,
                     const std::string& trusted_comment = "test") const;

private:
    std::filesystem::path m_secret;
    std::filesystem::path m_public;
};

// The command line of tools/release.py that packs `program` as `version` for its platform into `out`,
// served under `base_url`.
std::vector<std::string> release_command(const std::filesystem::path& program, const std::string& version,
                                         const SigningKey& key, const std::string& base_url,
                                         const std::filesystem::path& out);
// Runs that command, which must succeed.
void make_release(const std::filesystem::path& program, const std::string& version, const SigningKey& key,
                  const std::string& base_url, const std::filesystem::path& out);

// Publishes `package`, the bytes of a package as served, into `out` as release `version` for this
// platform, served under `base_url`: signed by `key` with the trusted comment that tools/release.py
// writes, with a manifest that announces it, but without the tool's checks of the program. A
// publisher's mistake, which the updater must catch.
void publish_package(const std::string& package, const std::string& version, const SigningKey& key,
                     const std::string& base_url, const std::filesystem::path& out);

// The HTTPS server over `root`; `trusted` picks the authority's certificate, else one nobody trusts.
class HttpsServer {
public:
    HttpsServer(const std::filesystem::path& root, bool trusted = true);
    // "https://127.0.0.1:{port}"
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

private:
    TempFolder m_state;
    std::optional<ChildProcess> m_process;
    int m_port = 0;
};

// The platform key of this build's packages.
std::string platform();

}  // namespace updates_test
