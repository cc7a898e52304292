#include "update/install.hpp"

#include "base/elf_identity.hpp"
#include "base/os_error.hpp"
#include "base/program_loader.hpp"
#include "update/gobject.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace update {

namespace {

namespace fs = std::filesystem;

constexpr const char* download_prefix = ".velacast-update-";
constexpr const char* unpack_prefix = ".velacast-install-";

struct HiddenFile {
    fs::path path;
    Fd fd;
};

Result<HiddenFile> create_hidden(const fs::path& folder, const char* prefix)
{
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail("the program's folder " + folder.string() + " cannot be written: " + os_error_text(errno));
    return HiddenFile{pattern, Fd(fd)};
}

// The unpacked file must be a whole program that can run here, for it replaces the only program the
// user has: an ELF file for the running program's machine that exec can start (elf_identity.hpp), and
// that this system's loader loads, every library and symbol version it needs here (program_loader.hpp).
// The loader's words name it by `program`, the name it will be started by.
Result<void> check_program(int fd, const fs::path& file, const fs::path& program)
{
    auto identity = elf_identity_of(fd);
    if (!identity) return fail("the package does not hold a program");
    auto own = elf_identity_of_file("/proc/self/exe");
    if (!own) return fail("the running program's own file cannot be read: " + own.error().text);
    if (*identity != *own) return fail("the package holds a program for another kind of machine");
    auto elf = check_elf_program(fd);
    if (!elf) return fail("the package holds a file that " + elf.error().text);
    if (auto loads = check_program_loads(file, elf->interpreter, program); !loads)
        return fail("the package holds a program that does not load here: " + loads.error().text);
    return {};
}

// Locks the folder for this install; another process's install of the same folder holds it otherwise.
Result<Fd> lock_folder(const fs::path& folder)
{
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail("the program's folder " + folder.string() + " cannot be written: " + os_error_text(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail("another update of this program is being installed");
        return fail("the program's folder " + folder.string() + " cannot be locked: " + os_error_text(errno));
    }
    return fd;
}

// Leftovers of an install that was interrupted.
void remove_leftovers(const fs::path& folder)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(download_prefix) || name.starts_with(unpack_prefix)) fs::remove(entry.path(), ignored);
    }
}

Result<void> write_all(int fd, const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail("the update could not be written: " + os_error_text(errno));
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// The downloaded package, read from its start in pieces for the decompressor.
class PackageInput {
public:
    explicit PackageInput(int fd) : m_fd(fd), m_buffer(64 * 1024) {}

    // Reads until at least `count` bytes are at hand, or the file has ended.
    Result<void> fill(std::size_t count)
    {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
        while (m_end < count && !m_at_end) {
            ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail("the update could not be read: " + os_error_text(errno));
            m_at_end = got == 0;
            m_end += static_cast<std::size_t>(got);
        }
        return {};
    }
    std::span<const std::uint8_t> bytes() const { return std::span(m_buffer).subspan(m_start, m_end - m_start); }
    void consume(std::size_t count) { m_start += count; }
    bool at_end() const { return m_at_end; }

private:
    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    bool m_at_end = false;
};

struct Unpacked {
    std::size_t size = 0;       // bytes written to the output
    bool member_ended = false;  // the gzip member's end (its trailer) was read
};

// Runs the decompressor over the input at hand into `output`.
Result<Unpacked> decompress(GConverter* decompressor, PackageInput& input, std::span<std::uint8_t> output)
{
    const auto bytes = input.bytes();
    gsize read = 0, written = 0;
    GError* error = nullptr;
    const auto result = g_converter_convert(decompressor, bytes.data(), bytes.size(), output.data(), output.size(),
                                            input.at_end() ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read,
                                            &written, &error);
    if (result == G_CONVERTER_ERROR) {
        GErrorPtr owned(error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT))
            return fail("the package could not be unpacked: it ends inside a gzip member");
        return fail(std::string("the package could not be unpacked: ") + (error ? error->message : "unknown error"));
    }
    input.consume(read);
    return Unpacked{written, result == G_CONVERTER_FINISHED};
}

// Unpacks the gzip file at `from` into `to`, every member of it as gzip -d does (a package may be
// several gzip files one after another), and refuses anything after its last member; the program must
// stay under the size limit.
Result<void> unpack(int from, int to)
{
    constexpr std::uint8_t gzip_magic[] = {0x1f, 0x8b};
    if (lseek(from, 0, SEEK_SET) < 0) return fail("the update could not be read: " + os_error_text(errno));
    auto decompressor = adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
    PackageInput input(from);
    std::vector<std::uint8_t> output(64 * 1024);
    std::uint64_t total = 0;
    bool member_ended = false;
    while (true) {
        if (member_ended) {
            TRY(input.fill(sizeof gzip_magic));
            const auto next = input.bytes();
            if (next.empty()) return {};
            if (next.size() < sizeof gzip_magic || std::memcmp(next.data(), gzip_magic, sizeof gzip_magic) != 0)
                return fail("the package could not be unpacked: it has data after its last gzip member");
            g_converter_reset(G_CONVERTER(decompressor.get()));
        }
        TRY(input.fill(1));
        const auto step = TRY(decompress(G_CONVERTER(decompressor.get()), input, output));
        total += step.size;
        if (total > unpacked_program_limit) return fail("the package's program is larger than 256 MiB");
        TRY(write_all(to, output.data(), step.size));
        member_ended = step.member_ended;
    }
}

Result<void> sync_folder(const fs::path& folder)
{
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return fail("the update could not be written: " + os_error_text(errno));
    return {};
}

}  // namespace

PackageFile::PackageFile(Fd lock, fs::path program, fs::path path, Fd fd)
    : m_lock(std::move(lock)), m_program(std::move(program)), m_path(std::move(path)), m_fd(std::move(fd))
{
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : m_lock(std::move(other.m_lock)),
      m_program(std::move(other.m_program)),
      m_path(std::exchange(other.m_path, {})),
      m_fd(std::move(other.m_fd))
{
}

PackageFile::~PackageFile()
{
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

Result<PackageFile> PackageFile::create(const fs::path& program)
{
    auto lock = TRY(lock_folder(program.parent_path()));
    remove_leftovers(program.parent_path());
    auto hidden = TRY(create_hidden(program.parent_path(), download_prefix));
    return PackageFile(std::move(lock), program, std::move(hidden.path), std::move(hidden.fd));
}

Result<void> PackageFile::append(std::span<const std::uint8_t> bytes)
{
    return write_all(m_fd.get(), bytes.data(), bytes.size());
}

Result<void> PackageFile::install()
{
    const fs::path folder = m_program.parent_path();
    auto unpacked = TRY(create_hidden(folder, unpack_prefix));
    struct Remove {
        const fs::path& path;
        bool keep = false;
        ~Remove() { if (!keep) ::unlink(path.c_str()); }
    } remove_unpacked{unpacked.path};

    TRY(unpack(m_fd.get(), unpacked.fd.get()));
    TRY(check_program(unpacked.fd.get(), unpacked.path, m_program));
    struct stat old_program {};
    mode_t mode = ::stat(m_program.c_str(), &old_program) == 0 ? (old_program.st_mode & 07777) : 0755;
    if (::fchmod(unpacked.fd.get(), mode) != 0 || ::fsync(unpacked.fd.get()) != 0)
        return fail("the update could not be written: " + os_error_text(errno));
    unpacked.fd.reset();
    if (::rename(unpacked.path.c_str(), m_program.c_str()) != 0)
        return fail("the program could not be replaced: " + os_error_text(errno));
    remove_unpacked.keep = true;
    return sync_folder(folder);
}

}  // namespace update
