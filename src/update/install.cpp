#include "update/install.hpp"

#include "base/elf_identity.hpp"
#include "base/os_error.hpp"
#include "update/gobject.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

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
// user has: an ELF file for the running program's machine that exec can start (elf_identity.hpp).
Result<void> check_program(int fd)
{
    auto identity = elf_identity_of(fd);
    if (!identity) return fail("the package does not hold a program");
    auto own = elf_identity_of_file("/proc/self/exe");
    if (!own) return fail("the running program's own file cannot be read: " + own.error().text);
    if (*identity != *own) return fail("the package holds a program for another kind of machine");
    if (auto program = check_elf_program(fd); !program)
        return fail("the package holds a file that " + program.error().text);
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

// Unpacks the gzip stream at `from` into `to`; the program must stay under the size limit.
Result<void> unpack(int from, int to)
{
    if (lseek(from, 0, SEEK_SET) < 0) return fail("the update could not be read: " + os_error_text(errno));
    auto raw = adopt(g_unix_input_stream_new(from, FALSE));
    auto decompressor = adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
    auto stream = adopt(g_converter_input_stream_new(raw.get(), G_CONVERTER(decompressor.get())));
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    while (true) {
        GError* error = nullptr;
        gssize got = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, &error);
        if (got < 0) {
            GErrorPtr owned(error);
            return fail(std::string("the package could not be unpacked: ") + (error ? error->message : "unknown error"));
        }
        if (got == 0) return {};
        total += static_cast<std::uint64_t>(got);
        if (total > unpacked_program_limit) return fail("the package's program is larger than 256 MiB");
        TRY(write_all(to, buffer.data(), static_cast<std::size_t>(got)));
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
    TRY(check_program(unpacked.fd.get()));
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
