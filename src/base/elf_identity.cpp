#include "base/elf_identity.hpp"

#include "base/fd.hpp"
#include "base/os_error.hpp"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The running program's own class and byte order: a program started in its place shares them, so its
// headers are read with the native structures.
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
using SectionHeader = ElfW(Shdr);
constexpr unsigned char native_class = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char native_byte_order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Linux's exec reads no more program headers than this, and no longer interpreter name than PATH_MAX.
constexpr std::uint64_t program_headers_limit = 64 * 1024;
constexpr std::uint64_t interpreter_name_limit = PATH_MAX;

bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

std::unexpected<Error> cut_short(const std::string& what)
{
    return fail("is cut short: " + what + " past the end of the file");
}

Result<void> read_at(int fd, std::uint64_t offset, void* into, std::size_t length)
{
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (length > 0) {
        ssize_t got = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot be read: " + os_error_text(errno));
        if (got == 0) return cut_short("it ends");
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return {};
}

Result<void> check_type(const Header& header)
{
    switch (header.e_type) {
    case ET_EXEC:
    case ET_DYN:
        return {};
    case ET_REL:
        return fail("is a relocatable object, not a program");
    case ET_CORE:
        return fail("is a core dump, not a program");
    default:
        return fail("is not a program (its ELF type is " + std::to_string(header.e_type) + ")");
    }
}

Result<std::vector<ProgramHeader>> read_program_headers(int fd, const Header& header, std::uint64_t size)
{
    const std::uint64_t length = std::uint64_t(header.e_phnum) * sizeof(ProgramHeader);
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 || length > program_headers_limit)
        return fail("has no valid program headers");
    if (!inside(header.e_phoff, length, size)) return cut_short("its program headers end");
    std::vector<ProgramHeader> headers(header.e_phnum);
    TRY(read_at(fd, header.e_phoff, headers.data(), length));
    return headers;
}

// Section headers come last in a linked file, so a file cut short loses them first.
Result<void> check_section_headers(int fd, const Header& header, std::uint64_t size)
{
    if (header.e_shoff == 0) return {};  // none
    if (header.e_shentsize != sizeof(SectionHeader)) return fail("has no valid section headers");
    std::uint64_t count = header.e_shnum;
    if (count == 0) {  // too many for e_shnum: the first section header holds the count
        SectionHeader first{};
        if (!inside(header.e_shoff, sizeof first, size)) return cut_short("its section headers end");
        TRY(read_at(fd, header.e_shoff, &first, sizeof first));
        count = first.sh_size;
    }
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(count, sizeof(SectionHeader), &length) || !inside(header.e_shoff, length, size))
        return cut_short("its section headers end");
    return {};
}

Result<std::string> read_interpreter_name(int fd, const ProgramHeader& segment)
{
    auto invalid = [] { return fail("names no valid program interpreter"); };
    if (segment.p_filesz < 2 || segment.p_filesz > interpreter_name_limit) return invalid();
    std::string name(segment.p_filesz, '\0');
    TRY(read_at(fd, segment.p_offset, name.data(), name.size()));
    if (name.back() != '\0' || name.front() == '\0') return invalid();
    name.resize(std::strlen(name.c_str()));
    return name;
}

// The program interpreter that the program in `fd` names, or none; its headers are checked first.
Result<std::optional<std::string>> interpreter_of(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail("cannot be read: " + os_error_text(errno));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    Header header{};
    if (size < sizeof header) return cut_short("its ELF header ends");
    TRY(read_at(fd, 0, &header, sizeof header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return fail("is not a program file");
    if (header.e_ident[EI_CLASS] != native_class || header.e_ident[EI_DATA] != native_byte_order)
        return fail("is a program for another kind of machine");
    TRY(check_type(header));
    TRY(check_section_headers(fd, header, size));
    const auto segments = TRY(read_program_headers(fd, header, size));
    std::optional<std::string> interpreter;
    for (const auto& segment : segments) {
        if (segment.p_filesz > 0 && !inside(segment.p_offset, segment.p_filesz, size))
            return cut_short("a segment ends");
        if (segment.p_type == PT_INTERP) interpreter = TRY(read_interpreter_name(fd, segment));
    }
    // A shared library has the type of a position-independent executable, but no interpreter to start it.
    if (header.e_type == ET_DYN && !interpreter) return fail("is a shared library, not a program");
    return interpreter;
}

// The loader that started the running program: the one program interpreter that a new program may
// name, for it is the only one known to load programs like this one here.
Result<std::string> own_interpreter()
{
    Fd own(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!own) return fail("the running program's own file cannot be read: " + os_error_text(errno));
    auto interpreter = interpreter_of(own.get());
    if (!interpreter || !*interpreter) return fail("the running program names none");
    return **interpreter;
}

// The loader that exec starts for a dynamically linked program. Exec looks a relative name up from
// whatever folder the program is started in, and fails on a directory or a file that is not a loader
// (a shell script, another program), so only an absolute name of this system's own loader will do.
Result<void> check_interpreter(const std::string& name)
{
    const std::string needs = "needs the program interpreter " + name + ", which ";
    if (!name.starts_with('/'))
        return fail("names the program interpreter " + name + " by a relative path, which exec looks up from "
                    "the folder the program is started in");
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || ::access(name.c_str(), X_OK) != 0)
        return fail(needs + "cannot be used here: " + os_error_text(errno));
    if (S_ISDIR(status.st_mode)) return fail(needs + "is a directory");
    if (!S_ISREG(status.st_mode)) return fail(needs + "is not a regular file");
    const std::string compared = needs + "cannot be compared with this system's program loader";
    auto own = own_interpreter();
    if (!own) return fail(compared + ": " + own.error().text);
    struct stat own_status {};
    if (::stat(own->c_str(), &own_status) != 0) return fail(compared + " " + *own + ": " + os_error_text(errno));
    if (status.st_dev != own_status.st_dev || status.st_ino != own_status.st_ino)
        return fail(needs + "is not this system's program loader " + *own);
    return {};
}

}  // namespace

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

Result<ElfIdentity> elf_identity_of(int fd)
{
    std::array<std::uint8_t, elf_identity_size> header{};
    ssize_t got = ::pread(fd, header.data(), header.size(), 0);
    if (got < 0) return fail(os_error_text(errno));
    return read_elf_identity(std::span(header.data(), static_cast<std::size_t>(got)));
}

Result<ElfIdentity> elf_identity_of_file(const std::filesystem::path& path)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(path.string() + " cannot be read: " + os_error_text(errno));
    return elf_identity_of(file.get());
}

Result<ElfProgram> check_elf_program(int fd)
{
    ElfProgram program;
    if (auto interpreter = TRY(interpreter_of(fd))) {
        TRY(check_interpreter(*interpreter));
        program.interpreter = std::move(*interpreter);
    }
    return program;
}
