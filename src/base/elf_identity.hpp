#pragma once
// What an ELF file's header says about the machine it runs on: its class (32 or 64 bits), its byte order
// and its machine. A program runs here only when these match the running program's own. Pure functions
// over bytes, and readers of a file's headers; any thread.

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

struct ElfIdentity {
    std::uint8_t elf_class = 0;   // ELFCLASS32 or ELFCLASS64
    std::uint8_t byte_order = 0;  // ELFDATA2LSB or ELFDATA2MSB
    std::uint16_t machine = 0;    // EM_X86_64, EM_AARCH64, …

    bool operator==(const ElfIdentity&) const = default;
};

// The bytes an identity is read from: the start of the file.
inline constexpr std::size_t elf_identity_size = 20;

// Reads the identity from the first bytes of a file; fails when they are not an ELF header.
Result<ElfIdentity> read_elf_identity(std::span<const std::uint8_t> header);

// Reads the identity of the open file `fd`, from its start; a failed read gives the system's error.
Result<ElfIdentity> elf_identity_of(int fd);

// Reads the identity of the file at `path`; "/proc/self/exe" gives the running program's own, even when
// its file has been replaced since it started.
Result<ElfIdentity> elf_identity_of_file(const std::filesystem::path& path);

// What check_elf_program learnt of a program that exec can start.
struct ElfProgram {
    std::string interpreter;  // the program interpreter it names; empty for a statically linked program
};

// Whether the open file `fd`, an ELF file whose identity is the running program's (check that first),
// is a whole program that exec can start on this system: an executable, or a position-independent
// executable with a program interpreter; its ELF header, program headers, section headers and segments
// all inside the file; and the program interpreter it names, if any, an absolute path to a regular,
// executable file that is (after links) the very loader that started the running program. A shared
// library, an object file, a program cut short or one built for another system's loader is not; nor
// one that names its interpreter by a relative path, a directory or a shell script. The error is a
// clause about the file, to follow its name: "is a shared library, not a program". Reads with pread;
// reads /proc/self/exe for the running program's loader.
//
// Whether the libraries and symbol versions it needs are here too is a question for the loader itself
// (program_loader.hpp).
Result<ElfProgram> check_elf_program(int fd);
