#pragma once
// Small file helpers the tests and benchmarks share.

#include <filesystem>
#include <string>

namespace test_support {

// The whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
