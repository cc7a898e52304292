#include "base/elf_identity.hpp"

#include "base/fd.hpp"
#include "base/os_error.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

Result<ElfIdentity> read_elf_identity(std::span<const std::uint8_t> header)
{
    if (header.size() < elf_identity_size || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0)
        return fail("not a program file");
    ElfIdentity identity;
    identity.elf_class = header[EI_CLASS];
    identity.byte_order = header[EI_DATA];
    if ((identity.elf_class != ELFCLASS32 && identity.elf_class != ELFCLASS64) ||
        (identity.byte_order != ELFDATA2LSB && identity.byte_order != ELFDATA2MSB))
        return fail("not a program file");
    // e_machine, 16 bits at offset 18 in both classes, in the file's own byte order
    identity.machine = identity.byte_order == ELFDATA2LSB ? static_cast<std::uint16_t>(header[18] | header[19] << 8)
                                                          : static_cast<std::uint16_t>(header[18] << 8 | header[19]);
    return identity;
}

Result<ElfIdentity> elf_identity_of_file(const std::filesystem::path& path)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(path.string() + " cannot be read: " + os_error_text(errno));
    std::array<std::uint8_t, elf_identity_size> header{};
    ssize_t got = ::pread(file.get(), header.data(), header.size(), 0);
    if (got < 0) return fail(path.string() + " cannot be read: " + os_error_text(errno));
    return read_elf_identity(std::span(header.data(), static_cast<std::size_t>(got)));
}
