#pragma once
// Installing an update package. A package is the program's executable file compressed with gzip. It is
// downloaded into a hidden file beside the program; once its signature holds, it is unpacked into a
// second hidden file there, flushed to disk, and renamed over the program in one step. Until that rename
// the old program is untouched, and after it the new one is complete, so a failure or an interruption at
// any point leaves a working program. The running process keeps its own (now unlinked) file.
//
// Blocking file I/O; one thread at a time per object (a task runtime worker).

#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace update {

// A downloaded package on its way to being installed. Move-only; its hidden file is removed when it is
// destroyed, installed or not.
class PackageFile {
public:
    // Creates the hidden file in the folder of `program`; fails when that folder cannot be written.
    static Result<PackageFile> create(const std::filesystem::path& program);
    PackageFile(PackageFile&&) noexcept;
    PackageFile& operator=(PackageFile&&) = delete;
    PackageFile(const PackageFile&) = delete;
    ~PackageFile();

    Result<void> append(std::span<const std::uint8_t> bytes);

    // Unpacks the package and puts the program it holds in place of `program`, with the old file's mode.
    Result<void> install();

private:
    PackageFile(std::filesystem::path program, std::filesystem::path path, Fd fd);

    std::filesystem::path m_program;
    std::filesystem::path m_path;  // empty once moved from
    Fd m_fd;
};

}  // namespace update
