#pragma once
// Files that the recorder makes: always new ones. A file is created exclusively and never through a
// symbolic link, so nothing that is already there (a file, a folder, a link, even one that points
// nowhere) is opened over or written through; a taken name moves on to the next candidate.

#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace recorder {

// The name to try at attempt k = 1, 2, 3, ...
using NameCandidates = std::function<std::filesystem::path(std::uint32_t attempt)>;

struct NewFile {
    Fd file;
    std::filesystem::path path;
};

// Creates, for writing, the first candidate whose name is free (mode 0666 less the umask). Errors: the
// system's text for a failure other than a taken name. Blocks on the file system.
Result<NewFile> create_new_file(const NameCandidates& names);

}  // namespace recorder
