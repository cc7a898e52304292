#pragma once
// The release manifest that the update endpoint serves, and the version rules that decide whether it
// announces an update. Pure functions; any thread.
//
// The manifest is a JSON object:
//   { "version": "0.3.0",                     semantic version of the release (required)
//     "notes": "…",                           release notes (optional)
//     "pub_date": "2026-12-14T10:00:00Z",     publication time, RFC 3339 (optional)
//     "platforms": {                          one package per platform, keyed "linux-{machine}"
//       "linux-x86_64": { "url": "https://…/velacast-0.3.0-linux-x86_64.gz",
//                         "signature": "…" } } }   the package's minisign signature file, as text

#include "base/result.hpp"

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// A semantic version (major.minor.patch, an optional pre-release and optional build metadata), ordered
// by semantic-version precedence: build metadata is ignored, a pre-release sorts before its release.
struct SemanticVersion {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;

    static std::optional<SemanticVersion> parse(std::string_view text);
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

struct AnnouncedUpdate {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;        // the package for this platform
    std::string signature;  // its minisign signature file
};

// This build's platform key: "linux-x86_64", "linux-aarch64", …
std::string platform_key();

// Reads a manifest and answers the update it announces for `platform` when its version is newer than
// `current`, or none. Errors read "the release manifest …".
Result<std::optional<AnnouncedUpdate>> read_manifest(std::string_view text, const SemanticVersion& current,
                                                     std::string_view platform);

}  // namespace update
