#pragma once
// The updater's work: checking the release manifest for a newer version, and downloading, verifying and
// installing an update. Both block the calling thread (a task runtime worker, never the main thread).

#include "update/minisign.hpp"
#include "base/result.hpp"
#include "shell/channel.hpp"
#include "update/fetch.hpp"
#include "update/manifest.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace update {

struct UpdaterSettings {
    std::vector<std::string> endpoints;      // addresses of the release manifest, tried in order
    std::optional<minisign::PublicKey> key;  // set whenever there are endpoints
    SemanticVersion current;
    std::string current_text;
    std::filesystem::path program;  // the running program's file; empty when it cannot be found
    DownloadLimits download;        // the package's size limit, idle time-out and deadline
};

// Fetches the manifest (the first endpoint that answers decides) within `timeout` and answers the update
// it announces for this platform when it is newer than the running version, or none.
Result<std::optional<AnnouncedUpdate>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout);

// Before anything is downloaded, checks the update's signature text: made with the settings' key, its
// trusted comment signed by that key and naming exactly this release ("velacast {version} {platform}
// file:{package file name}", as tools/release.py writes it, the name percent-decoded from the package's
// address), so that no other signed package can be announced as this one. Then downloads the package
// into a hidden file beside the program, reporting on `progress` one
// {"event":"Started","data":{"contentLength":n}} (no contentLength when the size is unknown), one
// {"event":"Progress","data":{"chunkLength":n}} per chunk and {"event":"Finished"} as JSON text;
// verifies the signature over the file on disk and only then installs it (install.hpp). Nothing is
// installed after any failure.
Result<void> download_and_install(const UpdaterSettings& settings, const AnnouncedUpdate& update, shell::Channel& progress);

}  // namespace update
