#pragma once
// A small real file system for tests of a full disk, mounted on a folder and unmounted at the end (it
// needs the right to mount, which the test machines' root has): a tmpfs of a fixed size, or btrfs, the
// copy-on-write file system of several desktop systems, on an image file beside the folder (mkfs.btrfs
// from btrfs-progs, and loop devices). fill() takes all the space that is left, so the next write that
// needs a new block fails with ENOSPC.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {

class SmallDisk {
public:
    enum class Kind { Tmpfs, Btrfs };

    SmallDisk(const std::filesystem::path& where, const std::string& size, Kind kind = Kind::Tmpfs) : m_where(where)
    {
        std::filesystem::create_directories(where);
        if (kind == Kind::Tmpfs) {
            m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
            if (!m_mounted) m_error = std::strerror(errno);
            return;
        }
        m_image = where.string() + ".img";
        const std::string image = "'" + m_image.string() + "'";
        if (!run("truncate -s " + size + " " + image)) return;
        if (!run("mkfs.btrfs -q -f " + image)) return;
        m_mounted = run("mount -o loop " + image + " '" + where.string() + "'");
    }
    ~SmallDisk()
    {
        if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
        if (!m_image.empty()) std::filesystem::remove(m_image);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

    // Takes all the space that is left with a filler file, or all but `leave` bytes.
    void fill(off_t leave = 0) const
    {
        const int filler = ::open((m_where / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (filler < 0) return;
        struct statvfs space;
        const off_t available = ::fstatvfs(filler, &space) == 0 ? static_cast<off_t>(space.f_bavail * space.f_frsize) : 0;
        // Most of it in one go; then, for a full disk, block by block up to the last one it gives.
        const off_t taken = leave > 0 ? available - leave : available - 1024 * 1024;
        if (taken > 0) (void)::posix_fallocate(filler, 0, taken);
        const std::vector<char> block(4096, 'f');
        while (leave == 0 && ::write(filler, block.data(), block.size()) > 0) {
        }
        ::fsync(filler);
        ::close(filler);
    }

    // Gives the space of the filler back.
    void free() const { std::filesystem::remove(m_where / ".filler"); }

private:
    bool run(const std::string& command)
    {
        const std::string quiet = "PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " >/dev/null 2>&1";
        if (std::system(quiet.c_str()) == 0) return true;
        m_error = command + " failed";
        return false;
    }

    std::filesystem::path m_where;
    std::filesystem::path m_image;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace test_support
