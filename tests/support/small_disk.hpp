#pragma once
// A small real file system for tests of a full disk: a tmpfs of a fixed size mounted on a folder (it
// needs the right to mount, which the test machines' root has), unmounted at the end. fill() takes all
// the space that is left, so the next write that needs a new block fails with ENOSPC.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& where, const std::string& size) : m_where(where)
    {
        std::filesystem::create_directories(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

    // Writes a filler file until the disk refuses more.
    void fill() const
    {
        std::ofstream filler(m_where / ".filler", std::ios::binary | std::ios::app);
        const std::vector<char> block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

    // Gives the space of the filler back.
    void free() const { std::filesystem::remove(m_where / ".filler"); }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace test_support
