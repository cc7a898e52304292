#pragma once
// Decompression of the page files, which the build stores as raw Brotli streams.

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace shell {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace shell
