#pragma once
// Installing an update package. A package is the program's executable file compressed with gzip (one
// gzip member or several one after another, as gzip -d reads them; nothing may follow the last). It is
// downloaded into a hidden file beside the program; once its signature holds, it is unpacked into a
// second hidden file there, checked, flushed to disk, and renamed over the program in one step. Until
// that rename the old program is untouched, and after it the new one is complete, so a failure or an
// interruption at any point leaves a working program. The running process keeps its own (now unlinked)
// file.
//
// An install holds a lock on the program's folder (flock on the folder) from the download's start to its
// end, so two installers of one folder (two processes of the program) never meet: the second is refused
// and never removes the first one's files. The unpacked file must be a whole program for this machine:
// its ELF class, byte order and machine those of the running program, a program that exec can start
// here (check_elf_program: not a library, an object file, a file cut short or one whose program
// interpreter is not this system's loader), and one that this system's loader loads, with every library
// and symbol version it needs (check_program_loads: the loader's own words tell what is missing).
//
// Blocking file I/O; one thread at a time per object (a task runtime worker).

#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

// The largest program an update may unpack to; far above any real build of the program.
inline constexpr std::uint64_t unpacked_program_limit = 256ull * 1024 * 1024;

namespace update {

// A downloaded package on its way to being installed. Move-only; its hidden file is removed when it is
// destroyed, installed or not.
class PackageFile {
public:
    // Takes the folder's lock, removes what an interrupted install left and creates the hidden file in
    // the folder of `program`; fails when another install holds the lock or the folder cannot be written.
    static Result<PackageFile> create(const std::filesystem::path& program);
    PackageFile(PackageFile&&) noexcept;
    PackageFile& operator=(PackageFile&&) = delete;
    PackageFile(const PackageFile&) = delete;
    ~PackageFile();

    Result<void> append(std::span<const std::uint8_t> bytes);
    // The downloaded file, for reading (its signature is verified from it).
    int descriptor() const { return m_fd.get(); }

    // Unpacks the package and puts the program it holds in place of `program`, with the old file's mode.
    Result<void> install();

private:
    PackageFile(Fd lock, std::filesystem::path program, std::filesystem::path path, Fd fd);

    Fd m_lock;  // the folder, locked; released last
    std::filesystem::path m_program;
    std::filesystem::path m_path;  // empty once moved from
    Fd m_fd;
};

}  // namespace update
