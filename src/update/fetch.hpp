#pragma once
// HTTPS requests of the updater: the release manifest and the package download. Both block the calling
// thread (a task runtime worker, never the main thread). Certificates are checked against the system's
// certificate store, through GIO's TLS backend. Only HTTPS addresses are asked for: an address of another
// scheme is refused, and so is a redirect to one (redirects are followed here, one by one, never by
// libsoup on its own).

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

// How long and how large a download may be.
struct DownloadLimits {
    // A server that goes silent this long fails the download.
    std::chrono::seconds idle_timeout{30};
    // A body larger than this is refused, whether or not its length was announced.
    std::uint64_t size_limit = 256ull * 1024 * 1024;
    // The whole download must end within floor + size / rate, the size being the announced length or,
    // when none was announced, the size limit.
    std::chrono::seconds deadline_floor{120};
    std::uint64_t minimum_rate = 64 * 1024;  // bytes per second

    std::chrono::seconds deadline(std::optional<std::uint64_t> length) const;
};

// GETs `url` and hands its body to `sink` as it arrives. The body's bytes are exactly what the server
// sent: no content decoding is asked for or applied.
Result<void> download(const std::string& url, const DownloadSink& sink, const DownloadLimits& limits);

}  // namespace update
