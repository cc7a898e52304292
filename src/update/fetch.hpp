#pragma once
// HTTPS requests of the updater: the release manifest and the package download. Both block the calling
// thread (a task runtime worker, never the main thread). Certificates are checked against the system's
// certificate store, through GIO's TLS backend.

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace update {

// GETs `url` and answers its body as text. The whole request, answer included, must end within
// `timeout`; bodies larger than `limit` bytes are refused.
Result<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit);

struct DownloadSink {
    // Once, when the answer has arrived: its length in bytes when the server gave one.
    std::function<Result<void>(std::optional<std::uint64_t> length)> started;
    // For every received chunk, in order. An error ends the download with it.
    std::function<Result<void>(std::span<const std::uint8_t> chunk)> chunk;
};

// GETs `url` and hands its body to `sink` as it arrives. The body's bytes are exactly what the server
// sent: no content decoding is asked for or applied. A server that goes silent for `idle_timeout` fails.
Result<void> download(const std::string& url, const DownloadSink& sink, std::chrono::seconds idle_timeout);

}  // namespace update
