/*
 * Supports restarting the program by exec. It checks that a candidate program file has the running
 * program's ELF identity and loads here, and restores the running program's file when it does not.
 * It also ends and reaps child processes and marks leftover descriptors close-on-exec, so they do
 * not reach the new image. Each function stands alone and reports through Result or not at all.
 */
#include "shell/restart.hpp"

#include "base/elf_identity.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/program_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

namespace {

// The pids of this process's children: every thread's list in /proc/self/task/*/children.
std::vector<pid_t> children()
{
    std::vector<pid_t> pids;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream list(task.path() / "children");
        // Each children file lists pids separated by spaces; reading stops at the first token that
        // does not parse.
        for (pid_t pid = 0; list >> pid;) pids.push_back(pid);
    }
    return pids;
}

Result<void> copy_whole(int from, int to)
{
    struct stat status {};
    if (::fstat(from, &status) != 0) return fail(os_error_text(errno));
    off_t at = 0;
    while (at < status.st_size) {
        // sendfile advances at itself and may copy less than asked, so the loop repeats until the
        // whole size from fstat is written.
        ssize_t sent = ::sendfile(to, from, &at, static_cast<std::size_t>(status.st_size - at));
        if (sent < 0 && errno == EINTR) continue;
        // Zero bytes before st_size is reached means the file shrank during the copy.
        if (sent <= 0) return fail(sent < 0 ? os_error_text(errno) : "the running program's file ended early");
    }
    return {};
}

}  // namespace

Result<void> check_runnable(const fs::path& program)
{
    if (program.empty()) return fail(os_error_text(ENOENT));
    if (::access(program.c_str(), X_OK) != 0) return fail(os_error_text(errno));
    Fd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    auto identity = file ? elf_identity_of(file.get()) : fail(os_error_text(errno));
    if (!identity) return fail(program.string() + " is not a program file");
    auto own = elf_identity_of_file("/proc/self/exe");
    if (!own) return fail(own.error());
    if (*identity != *own) return fail(program.string() + " is a program for another kind of machine");
    auto whole = check_elf_program(file.get());
    if (!whole) return fail(program.string() + " " + whole.error().text);
    if (auto loads = check_program_loads(program, whole->interpreter, program); !loads)
        return fail(program.string() + " does not load here: " + loads.error().text);
    return {};
}

Result<void> put_back_running_program(const fs::path& program)
{
    auto failed = [&](const std::string& why) { return fail("the previous program could not be put back: " + why); };
    Fd running(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    // The running program's own mode, not that of the file that took its place.
    struct stat running_status {};
    if (!running || ::fstat(running.get(), &running_status) != 0) return failed(os_error_text(errno));
    // The copy is made in the target's own folder, so the rename stays on one filesystem and
    // replaces the path in one step; mkostemp fills in the XXXXXX.
    std::string hidden = (program.parent_path() / ".velacast-install-XXXXXX").string();
    Fd copy(::mkostemp(hidden.data(), O_CLOEXEC));
    if (!copy) return failed(os_error_text(errno));
    auto copied = copy_whole(running.get(), copy.get());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits of st_mode.
    if (copied && (::fchmod(copy.get(), running_status.st_mode & 07777) != 0 || ::fsync(copy.get()) != 0))
        copied = fail(os_error_text(errno));
    if (copied && ::rename(hidden.c_str(), program.c_str()) != 0) copied = fail(os_error_text(errno));
    if (!copied) {
        ::unlink(hidden.c_str());
        return failed(copied.error().text);
    }
    // The rename lasts only once the folder is on disk too.
    Fd folder(::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0) return failed(os_error_text(errno));
    return {};
}

void reap_children()
{
    using namespace std::chrono_literals;
    const auto pids = children();
    // Every child gets SIGTERM before any wait, so they shut down together and share one
    // two-second deadline rather than two seconds each.
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (pid_t pid : pids) {
        while (true) {
            pid_t done = ::waitpid(pid, nullptr, WNOHANG);
            // WNOHANG returns zero while the child still runs, which falls through to the deadline
            // check.
            if (done == pid || (done < 0 && errno != EINTR)) break;  // reaped, or reaped by someone else
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                // After SIGKILL the wait blocks, and it is retried only when a signal interrupts
                // it.
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
}

void close_descriptors_on_exec()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not whole numbers ("." and ".."), standard input, output and error,
        // and the descriptor reading this folder, which closedir closes anyway.
        if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own) continue;
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

}  // namespace shell
